// The library's answer codes in words (see codes.h).
#include "codes.h"

#include "vkipcore.h"

namespace vkiptest {
namespace {

// Pairs a code with a string literal, so the text pointer stays valid for the whole run and nobody
// frees it.
struct Meaning {
  int code;
  const char* text;
};

// One entry per code of the public header's list.
constexpr Meaning kMeanings[] = {
    {VKIP_OK, "success"},
    {VKIP_FALSE, "false"},
    {VKIP_OUT_OF_ORDER, "the live-wire tool was called out of order"},
    {VKIP_ERR_FAIL, "memory ran out or a step failed"},
    {VKIP_ERR_NOBITMAP, "no bitmap, or its data are not allocated"},
    {VKIP_ERR_TOOSMALL, "the image is too small"},
    {VKIP_ERR_NEEDGRAY, "grey data are required"},
    {VKIP_ERR_PARAM, "a parameter is out of range"},
    {VKIP_ERR_STAPLE, "staple removal failed after its checks"},
    {VKIP_ERR_DEPTH, "the bits per pixel are not supported"},
    {VKIP_ERR_RAKERECT, "the rake rectangles lie outside the bitmap"},
    {VKIP_ERR_PALETTE, "the 1-bit palette is neither black-white nor white-black"},
    {VKIP_ERR_PATTERNLIST, "the halftone pattern list is too short"},
    {VKIP_ERR_NOTALLOC, "the bitmap data are not allocated"},
    {VKIP_ERR_EMPTYTRIM, "the trim rectangle is empty"},
    {VKIP_ERR_CHANNELDEPTH, "channel extraction needs 8, 24 or 32 bits per pixel"},
    {VKIP_ERR_SIZE, "a record size is wrong"},
    {VKIP_ERR_NULL, "a pointer is null"},
    {VKIP_ERR_RECT, "a rectangle lies outside the bitmap or is empty"},
    {VKIP_ERR_SIGNED, "signed samples are not supported"},
    {VKIP_ERR_ORDER32, "colour order 2 with 32 bits per pixel is not supported"},
    {VKIP_ERR_OTSUDEPTH, "the bits per pixel are not 8, 12, 16, 24 or 32"},
    {VKIP_ERR_JAVACLASS, "a managed class was not found"},
    {VKIP_ERR_JAVAFIELD, "a managed object's field was not found"},
    {VKIP_ERR_STENT, "stent enhancement failed internally"},
};

}  // namespace

// Scans the table from the top and returns the first entry whose code matches. The caller gets a
// pointer to static text and must not free it.
const char* CodeMeaning(int code) {
  for (const Meaning& m : kMeanings)
    if (m.code == code) return m.text;
  // Codes without an entry still get a text, so the result is never null and DescribeCode can
  // append it unchecked.
  return "an unknown code";
}

// Works for codes outside the table too: 9999, if it has no entry, becomes "9999 (an unknown
// code)".
std::string DescribeCode(int code) {
  // std::to_string comes first so that each + joins onto a std::string rather than adding to a
  // char pointer.
  return std::to_string(code) + " (" + CodeMeaning(code) + ")";
}

}  // namespace vkiptest
