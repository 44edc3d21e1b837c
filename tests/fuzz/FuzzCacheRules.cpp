// The cache rules over arbitrary stored and request headers (the input is
// the stored header, a NUL, then the request header): a range answer stays
// inside the copy, built headers end with their blank line, and a Vary
// record always selects the copy for the request it was made from.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/BrowserConditional.h"
#include "http/ByteRangeAnswer.h"
#include "http/HeaderText.h"
#include "http/Revalidation.h"
#include "http/VaryRecord.h"

using namespace korvane;

namespace {

void CheckBlock(const std::optional<std::string>& block) {
  if (block && (block->size() < 4 || block->compare(block->size() - 4, 4, "\r\n\r\n") != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view storedText = input.substr(0, cut);
  const std::string_view requestText = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  const HeaderText stored(storedText);
  const HeaderText request(requestText);

  for (std::int64_t length : {std::int64_t{1}, std::int64_t{10}, std::int64_t{1} << 40}) {
    const ByteRangeAnswer a = ByteRangeAnswer::For(request, stored, length);
    if (a.kind == ByteRangeAnswer::Kind::kPartial &&
        (a.offset < 0 || a.length <= 0 || a.offset + a.length > length)) {
      std::abort();
    }
    CheckBlock(a.BuildHeader(stored, 5));
  }
  CheckBlock(BrowserConditional::BuildNotModified(stored, 5));
  (void)BrowserConditional::AnswersNotModified(request, stored);
  CheckBlock(Revalidation::RefreshedHeader(storedText, requestText));
  (void)Revalidation::ValidatorsOf(stored);

  if (VaryRecord::Classify(stored) == VaryRecord::Kind::kFields) {
    const std::string record = VaryRecord::Record(stored, request);
    if (!VaryRecord::Selects(stored, record, request)) std::abort();
  }
  return 0;
}
