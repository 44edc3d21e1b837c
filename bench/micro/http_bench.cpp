// The header block work every request pays: finding the end of what a browser
// sent, parsing it, and serialising the answer's header for the browser.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace korvane;

namespace {

// What a desktop browser sends its proxy for a page: about 700 bytes.
const std::string kBrowserRequest =
    "GET http://www.example.test/news/2026/12/index.html HTTP/1.1\r\n"
    "Host: www.example.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: ja,en-US;q=0.7,en;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.test/news/2026/12/\r\n"
    "Cookie: session=7f3a9c2e51d04b8a; prefs=lang%3Dja%26theme%3Ddark; seen=1734652800\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "If-Modified-Since: Sat, 19 Dec 2026 22:14:07 GMT\r\n"
    "If-None-Match: \"5e1f-62c4a9b3d1f80\"\r\n"
    "Cache-Control: max-age=0\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "\r\n";

// A typical origin answer for a static file.
const std::string kOriginResponse =
    "HTTP/1.1 200 OK\r\n"
    "Server: origin/1.22\r\n"
    "Date: Sun, 20 Dec 2026 06:00:03 GMT\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 24351\r\n"
    "Last-Modified: Sat, 19 Dec 2026 22:14:07 GMT\r\n"
    "Connection: keep-alive\r\n"
    "ETag: \"5e1f-62c4a9b3d1f80\"\r\n"
    "Expires: Sun, 20 Dec 2026 07:00:03 GMT\r\n"
    "Cache-Control: max-age=3600\r\n"
    "Accept-Ranges: bytes\r\n"
    "\r\n";

// The request object is built once, before the loop, so only the search is timed. The sample's one
// blank line is its last four bytes, so each search has to cover the whole block.
void BM_FindRequestHeaderEnd(benchmark::State& state) {
  auto request = std::make_unique<HttpRequest>();
  for (auto _ : state) {
    int end = request->FindHeaderEnd(kBrowserRequest.data(), static_cast<int>(kBrowserRequest.size()));
    benchmark::DoNotOptimize(end);
  }
  // Iterations times block size lets the library report bytes per second. Both factors are widened
  // to 64 bits before the multiplication, so a long run does not overflow an int.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBrowserRequest.size()));
}
BENCHMARK(BM_FindRequestHeaderEnd);

// The block arrives in two reads: the end is looked for after each one.
void BM_FindRequestHeaderEndTwoReads(benchmark::State& state) {
  auto request = std::make_unique<HttpRequest>();
  const int half = static_cast<int>(kBrowserRequest.size() / 2);
  for (auto _ : state) {
    // The first half holds no blank line, so this call models a read after which the header is
    // still incomplete.
    int first = request->FindHeaderEnd(kBrowserRequest.data(), half);
    // The second call gets the block from its first byte again, with the larger size, as a reader
    // that appends to one buffer would pass it.
    int end = request->FindHeaderEnd(kBrowserRequest.data(), static_cast<int>(kBrowserRequest.size()));
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(end);
  }
}
BENCHMARK(BM_FindRequestHeaderEndTwoReads);

// Parses the same bytes into the same object over and over. Construction stays outside the timing
// here, whereas BM_ReadRequestFromBytes includes it.
void BM_ParseRequest(benchmark::State& state) {
  auto request = std::make_unique<HttpRequest>();
  for (auto _ : state) {
    bool ok = request->Parse(kBrowserRequest.data(), static_cast<int>(kBrowserRequest.size()));
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBrowserRequest.size()));
}
BENCHMARK(BM_ParseRequest);

// What one request pays in all: a new message object on the worker's stack,
// the end search and the parse.
void BM_ReadRequestFromBytes(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop on purpose: construction and destruction of the message are part of
    // what this benchmark measures.
    HttpRequest request;
    int ok = request.ReadHeaderFromBytes(kBrowserRequest.data(), static_cast<int>(kBrowserRequest.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadRequestFromBytes);

void BM_FindFieldInRequest(benchmark::State& state) {
  auto request = std::make_unique<HttpRequest>();
  // Parsed once as set-up. A sample that failed to parse would make the look-ups below measure an
  // empty or partial message, so the run is reported as an error instead.
  if (!request->Parse(kBrowserRequest.data(), static_cast<int>(kBrowserRequest.size()))) {
    state.SkipWithError("the sample request does not parse");
    return;
  }
  // Kept outside the loop so that its buffer can be reused, and the look-ups are not charged for a
  // fresh string each time.
  std::string value;
  for (auto _ : state) {
    int host = request->GetField("host", value);
    int base = request->GetField("content-base", value);  // absent: the whole block is scanned
    benchmark::DoNotOptimize(host);
    benchmark::DoNotOptimize(base);
  }
}
BENCHMARK(BM_FindFieldInRequest);

// Times writing the parsed request out with another target: the sample's absolute URL gives way to
// the path alone, the form an origin server expects. The parse is set-up and is not timed.
void BM_SerializeRequestWithTarget(benchmark::State& state) {
  auto request = std::make_unique<HttpRequest>();
  if (!request->Parse(kBrowserRequest.data(), static_cast<int>(kBrowserRequest.size()))) {
    state.SkipWithError("the sample request does not parse");
    return;
  }
  char out[kHeaderBlockCapacity];
  for (auto _ : state) {
    int n = request->Serialize(out, sizeof out, "/news/2026/12/index.html");
    benchmark::DoNotOptimize(n);
    // DoNotOptimize covers only the length n. This barrier makes the bytes written to out count as
    // used too.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SerializeRequestWithTarget);

// The relay's work on the answer: parse, force "Connection: close",
// serialise for the browser.
void BM_ParseAndSerializeResponse(benchmark::State& state) {
  auto response = std::make_unique<HttpResponse>();
  char out[kHeaderBlockCapacity];
  for (auto _ : state) {
    // Parsed anew in each pass because the edit below changes the message. Without this, the
    // second pass would find the value already set to "close".
    response->Parse(kOriginResponse.data(), static_cast<int>(kOriginResponse.size()));
    int connection = response->FindField("connection");
    // A negative index means the field is absent. Replacing the value in place avoids sending two
    // Connection fields with different values.
    if (connection >= 0) {
      response->SetFieldValue(connection, "close");
    } else {
      response->AddField("Connection: close");
    }
    int n = response->Serialize(out, sizeof out);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ParseAndSerializeResponse);

// The serialising part of BM_ParseAndSerializeResponse on its own: the message is parsed once and
// not edited, so the difference between the two shows the cost of parsing and editing.
void BM_SerializeResponse(benchmark::State& state) {
  auto response = std::make_unique<HttpResponse>();
  if (!response->Parse(kOriginResponse.data(), static_cast<int>(kOriginResponse.size()))) {
    state.SkipWithError("the sample response does not parse");
    return;
  }
  char out[kHeaderBlockCapacity];
  for (auto _ : state) {
    int n = response->Serialize(out, sizeof out);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SerializeResponse);

}  // namespace
