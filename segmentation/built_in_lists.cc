/*
 * Holds the standard list texts as UTF-16 literals and builds CharacterList objects from them.
 * Each CharacterList copies its text and marks every code unit of it in a bit set.
 * BuiltInLists::Empty and BuiltInLists::Standard each build their set once, on the first call, as
 * function-local statics whose initialization the language makes thread-safe, and return a
 * reference to it. The list objects are allocated with new and never deleted, so the pointers stay
 * valid for the whole run.
 */
#include "segmentation/built_in_lists.h"

namespace lexsplit {
namespace {

// The standard lists. Words and characters are separated by "|" except in
// Surnames, whose entries are single characters (a few occur twice).
constexpr char16_t kStopCharacters[] =
    u"的|一|不|在|人|有|是|为|以|于|上|他|而|后|之|来|及|了|因|下|可|到|由|这|与|也|"
    u"此|但|并|个|其|已|无|小|我|们|起|最|再|今|去|好|只|又|或|很|亦|某|把|那|你|乃|它";
constexpr char16_t kStopWords[] =
    u"|after|all|also|an|and|another|any|are|as|at|be|because|been|before|being|"
    u"between|both|but|by|came|can|come|could|did|do|each|for|from|get|got|had|has|"
    u"have|he|her|here|him|himself|his|how|if|in|into|is|it|like|make|many|me|might|"
    u"more|most|much|must|my|never|now|of|on|only|or|other|our|out|over|said|same|see|"
    u"should|since|some|still|such|take|than|that|the|their|them|then|there|these|"
    u"they|this|those|through|to|too|under|up|very|was|way|we|well|were|what|where|"
    u"which|while|who|with|would|you|your";
constexpr char16_t kLetters[] = u"a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z";
constexpr char16_t kDigits[] = u"0|1|2|3|4|5|6|7|8|9";
constexpr char16_t kNumerals[] = u"一|二|三|四|五|六|七|八|九|十|百|千|万|亿|数";
constexpr char16_t kUnits[] = u"年|月|日|时|分|秒|点|元|百|千|万|亿|位|辆";
constexpr char16_t kSurnames[] =
    u"赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜戚谢邹喻柏水窦章"
    u"云苏潘葛奚范彭郎鲁韦昌马苗凤花方俞任袁柳酆鲍史唐费廉岑薛雷贺倪汤滕殷罗毕郝邬安常"
    u"乐于时傅皮卡齐康伍余元卜顾孟平黄穆萧尹姚邵堪汪祁毛禹狄米贝明臧计伏成戴谈宋茅庞熊"
    u"纪舒屈项祝董粱杜阮蓝闵席季麻强贾路娄危江童颜郭梅盛林刁钟徐邱骆高夏蔡田樊胡凌霍虞"
    u"万支柯咎管卢莫经房裘缪干解应宗宣丁贲邓郁单杭洪包诸左石崔吉钮龚程嵇邢滑裴陆荣翁荀"
    u"羊於惠甄魏加封芮羿储靳汲邴糜松井段富巫乌焦巴弓牧隗谷车侯宓蓬全郗班仰秋仲伊宫宁仇"
    u"栾暴甘钭厉戎祖武符刘姜詹束龙叶幸司韶郜黎蓟薄印宿白怀蒲台从鄂索咸籍赖卓蔺屠蒙池乔"
    u"阴郁胥能苍双闻莘党翟谭贡劳逄姬申扶堵冉宰郦雍郤璩桑桂濮牛寿通边扈燕冀郏浦尚农温别"
    u"庄晏柴翟阎充慕连茹习宦艾鱼容向古易慎戈廖庚终暨居衡步都耿满弘匡国文寇广禄阙东殴殳"
    u"沃利蔚越夔隆师巩厍聂晁勾敖融冷訾辛阚那简饶空曾沙须丰巢关蒯相查后江游竺";
constexpr char16_t kCompoundSurnames[] =
    u"端木|南宫|谯笪|轩辕|令狐|钟离|闾丘|长孙|鲜于|宇文|司徒|司空|上官|欧阳|公孙|西门|"
    u"东门|左丘|东郭|呼延|慕容|司马|夏侯|诸葛|东方|赫连|皇甫|尉迟|申屠";

}  // namespace

CharacterList::CharacterList(std::u16string_view text) : text_(text) {
  // A char16_t can take any of 65536 values, so every unit is a valid index into the bit set of
  // that size.
  for (char16_t unit : text_) units_.set(unit);
}

const BuiltInLists& BuiltInLists::Empty() {
  // One empty list stands for all eight; Contains on it answers false for any argument, the empty
  // string included.
  static const CharacterList* const empty = new CharacterList(u"");
  static const BuiltInLists lists{empty, empty, empty, empty, empty, empty, empty, empty};
  return lists;
}

const BuiltInLists& BuiltInLists::Standard() {
  // The initializers follow the field order of BuiltInLists, from stop characters to compound
  // surnames; reordering them would give the fields the wrong texts.
  static const BuiltInLists lists{
      new CharacterList(kStopCharacters), new CharacterList(kStopWords),
      new CharacterList(kLetters),        new CharacterList(kDigits),
      new CharacterList(kNumerals),       new CharacterList(kUnits),
      new CharacterList(kSurnames),       new CharacterList(kCompoundSurnames),
  };  // never destroyed
  return lists;
}

}  // namespace lexsplit
