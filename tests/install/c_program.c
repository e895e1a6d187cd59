/* A C program built against the installed libraries with nothing but
 * pkg-config: it creates objects of both libraries through the C interface,
 * calls them, and reads an error back. Prints what differs and exits 1. */
#include <stdio.h>
#include <string.h>

#include <varnex/automation_c.h>

static int failures = 0;

static void expect(int good, const char* what) {
  if (!good) {
    printf("not as expected: %s\n", what);
    ++failures;
  }
}

int main(void) {
  automation_object* segmenter = NULL;
  expect(lexsplit_create_object("Varnex.WordSegmentation", &segmenter) == 0,
         "lexsplit creates Varnex.WordSegmentation");
  if (segmenter != NULL) {
    automation_value arg = {AUTOMATION_TEXT, 0, "\xEF\xBC\xAD\xEF\xBC\xB0\xEF\xBC\x93", NULL}; /* ＭＰ３ */
    automation_value result = {AUTOMATION_EMPTY, 0, NULL, NULL};
    expect(lexsplit_invoke(segmenter, "SBCToDBC", &arg, 1, &result) == 0, "SBCToDBC succeeds");
    expect(result.type == AUTOMATION_TEXT && strcmp(result.text, "MP3") == 0,
           "SBCToDBC turns full-width MP3 into MP3");
    lexsplit_release(segmenter);
  }

  /* One class registry in the process: a segmenter class is known to the
   * metasearch library's entry points too. */
  automation_object* through_varnex = NULL;
  expect(varnex_create_object("Varnex.WordSegmentation", &through_varnex) == 0,
         "varnex creates the segmenter's class");
  if (through_varnex != NULL) varnex_release(through_varnex);

  automation_object* agent = NULL;
  expect(varnex_create_object("Varnex.Agent", &agent) == 0, "varnex creates Varnex.Agent");
  if (agent != NULL) {
    automation_value result = {AUTOMATION_EMPTY, 0, NULL, NULL};
    expect(varnex_invoke(agent, "Config", NULL, 0, &result) == 450,
           "Config without its arguments is error 450");
    expect(strcmp(varnex_last_error_source(), "Varnex.Agent") == 0, "the error names Varnex.Agent");
    varnex_release(agent);
  }

  automation_object* missing = NULL;
  expect(varnex_create_object("Varnex.NoSuchClass", &missing) == 429, "an unknown class is error 429");
  expect(varnex_last_error_number() == 429, "the last error number is 429");
  expect(strstr(varnex_last_error_description(), "Varnex.NoSuchClass") != NULL,
         "the description names the class");

  if (failures == 0) printf("the C program ran as expected\n");
  return failures == 0 ? 0 : 1;
}
