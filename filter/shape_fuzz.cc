// libFuzzer target for the textshape scanner. The first bytes of the fuzz
// input choose the start condition and the limits (small ones, so that every
// limit is reached often); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shape_DefaultSettings();
  std::strcpy(programName, "textshape");
  Start_condition start = shapeState;
  if (size >= 4) {
    start = data[0] & 1 ? copyState : shapeState;
    maxCharactersPerWord = 1 + (data[0] >> 1) % 64;
    maxWordsPerSentence = 1 + data[1] % 16;
    maxSentencesPerParagraph = 1 + (data[1] >> 4);
    maxParagraphsPerDocument = data[2] % 8 - 2;   // -2 to 5: 0 and below included
    maxCharactersPerParagraph = data[3] * 4 - 8;  // -8 to 1012
    maxBlankLines = 1 + (data[2] >> 3) % 4;
    if (data[2] & 0x80) sentenceSeparator[0] = '\0';
    data += 4;
    size -= 4;
  }
  // The direct scan of body text, with SSE2 or with AVX2, must not change
  // the result.
  std::string out[3], err[3];
  int status[3];
  for (int mode = 0; mode < 3; ++mode) {
    shape_SetFastPath(mode > 0);
    shape_SetWideScan(mode == 2);
    shape_BeginMemory(start, data, size, &out[mode], &err[mode]);
    status[mode] = yylex();
    shape_Flush();
  }
  shape_SetWideScan(true);
  for (int mode = 1; mode < 3; ++mode)
    if (status[0] != status[mode] || out[0] != out[mode] || err[0] != err[mode]) __builtin_trap();
  return 0;
}
