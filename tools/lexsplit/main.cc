// lexsplit: the command-line program of the word segmenter.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "lexsplit: usage (5): not built yet\n");
  return 1;
}
