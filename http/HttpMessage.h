#pragma once
// One HTTP header block: the start line split into three parts, the field
// lines kept as the text that arrived, the Content-Length value and three
// judgement flags computed once when the block is parsed.
//
// Storage is fixed inside the object (no allocation per line or field): one
// arena holds the text of every line and an index records where each line
// lies. It is sized so that every line of any block that fits
// kHeaderBlockCapacity bytes is kept whole, also after the edits the proxy
// makes (SetFieldValue, AddField); nothing is ever cut or dropped silently.
// A block whose lines do not fit is refused by Parse, an edit that does not
// fit reports failure.
//
// Line 0 is the start line; lines 1 .. LineCount()-1 are the field lines in
// the order received. "Slot index" in the operations below is such a line
// index. A continuation line (one that begins with a space or a tab) is a
// line of its own; lookups never match it and it is serialised unchanged.
//
// Views returned by accessors point into the object and stay valid until the
// object is parsed again or edited (SetFieldValue, AddField, SetStatusLine).
//
// Threads: an object belongs to the thread that handles one request.

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "http/HeaderReader.h"

namespace korvane {

class ByteStream;

class HttpMessage {
 public:
  // Text bytes for all lines: a whole block plus the same again for edits.
  static constexpr int kArenaSize = 2 * kHeaderBlockCapacity;
  // A stored line takes at least two bytes of a block (one byte and its line
  // end), so a full block has at most kHeaderBlockCapacity / 2 lines; the
  // rest is room for AddField.
  static constexpr int kMaxLines = kHeaderBlockCapacity / 2 + 512;

  HttpMessage();
  virtual ~HttpMessage();
  HttpMessage(const HttpMessage&) = delete;
  HttpMessage& operator=(const HttpMessage&) = delete;

  // Takes exactly one header block off `socket` into `buffer` and parses it;
  // bytes after the block (a body) stay queued on the connection. true when a
  // whole block was taken and Parse succeeded, false otherwise: the peer closed,
  // a receive failed, timed out or was aborted, the block filled `capacity`
  // bytes without an end, or no new byte arrived for the socket's Timeout
  // while the block was incomplete. When the peer closes after bytes that
  // FindUnendedBlock accepts, those bytes are the block. The block's raw
  // bytes stay in `buffer` (not terminated); headerLength() gives their
  // count.
  // With `wait`, the read also ends at its deadlines and when its browser
  // goes away. readOutcome() tells how the last read ended.
  bool ReadHeader(ByteStream& socket, char* buffer, int capacity, const HeaderWait& wait = {});
  // The same, answering how it ended.
  [[nodiscard]] HeaderOutcome ReadHeaderWithin(ByteStream& socket, char* buffer, int capacity,
                                               const HeaderWait& wait);
  [[nodiscard]] HeaderOutcome readOutcome() const { return readOutcome_; }
  // Whether the last ReadHeaderWithin saw any byte at all: a connection that
  // ends without one (a browser's unused preconnect) carried no request.
  [[nodiscard]] bool readAnyByte() const { return readAnyByte_; }

  // As ReadHeader, from one read(2) of up to `capacity` bytes of the open
  // file descriptor `fd`. Bytes after the block are ignored.
  bool ReadHeaderFromFile(int fd, char* buffer, int capacity);

  // As ReadHeaderFromFile over bytes already in memory: headerLength :=
  // FindHeaderEnd(bytes, count); true when that is positive and Parse succeeds.
  bool ReadHeaderFromBytes(const char* bytes, int count);

  // Where the block that begins at `bytes` ends: the count of its bytes up
  // to and including the blank line, or -1 while it is incomplete. Fewer
  // than 12 bytes are always incomplete; then the first CR LF CR LF, else
  // the first LF LF, else the first CR CR ends the block. Requests and
  // responses add a fallback for unusual line ends (see HttpRequest).
  [[nodiscard]] virtual int FindHeaderEnd(const char* bytes, int count) const;
  // The generic rules alone.
  [[nodiscard]] static int FindHeaderEndGeneric(const char* bytes, int count);
  // For bytes the peer ended (closed the connection after them) without a
  // blank line: their count when they still make a block, else -1. None do
  // for a plain message; see HttpRequest and HttpResponse.
  [[nodiscard]] virtual int FindUnendedBlock(const char* /*bytes*/, int /*count*/) const { return -1; }

  // Parses `length` bytes of `block` (headerLength := length): splits the
  // lines (CR LF, LF CR, a lone CR, a lone LF or a NUL ends one line), stops
  // at the blank line, splits the start line, reads Content-Length and
  // computes the flags. false when the block begins with a blank line, has
  // no start line, or its lines do not fit the storage; else true.
  //
  // A block holding a NUL byte, or a CR that is not part of a line end, is
  // refused too (false, hasInvalidCharacter() true): passed on, such a byte
  // would become a line break of its own and forge a field line. A CR ends
  // a line when an LF follows or precedes it (CR LF, LF CR), or anywhere in
  // a block whose start line ends with a lone CR (a block written with CR
  // line ends throughout).
  virtual bool Parse(const char* block, int length);
  [[nodiscard]] bool hasInvalidCharacter() const { return invalidCharacter_; }

  // The field name of a field line as lookups read it: the text before the
  // first colon without the blanks (spaces, tabs, '"') before the colon,
  // which lookups pass over too; empty for a line
  // without a colon or one that begins with a blank (a continuation).
  [[nodiscard]] static std::string_view FieldName(std::string_view line);

  // Slot index (1 ..) of the first field line whose name is `name` (letter
  // case ignored; only blanks may stand between the name and the colon) and
  // whose value is not empty, or -1. The value is the text after the colon
  // with leading blanks and '"' skipped, up to the first TAB, CR, LF or '"'.
  // When `out` is given the value is copied into it, cut to `size` - 1 bytes
  // and terminated.
  int FindField(std::string_view name, char* out = nullptr, int size = 0) const;
  // As FindField; `out` receives the whole value only when found.
  int GetField(std::string_view name, std::string& out) const;
  // As FindField, viewing the value inside the object (no copy).
  int FindFieldValue(std::string_view name, std::string_view& out) const;
  // The next field line after slot `after` (0: from the first) that FindField
  // would match: its slot index with `value` viewing its value, or -1. Walks
  // fields that occur more than once.
  int NextField(std::string_view name, int after, std::string_view& value) const;

  // Rewrites field line `index` as its text up to and including its first
  // colon, one space, then `value`. true when rewritten; false when `index`
  // is not a field line, the line has no colon, the value holds a CR, LF or
  // NUL, or the storage is full.
  bool SetFieldValue(int index, std::string_view value);
  // Appends a whole field line (without line end) after the last one. The
  // slot index used, or -1 when the storage is full or the line holds a CR,
  // LF or NUL (which would change the block's structure).
  int AddField(std::string_view line);
  // Removes every field line named `name` (as FieldName reads it) and the
  // continuation lines that follow each; the number of fields removed.
  // Removing Content-Length leaves the message without one.
  int RemoveField(std::string_view name);

  // Writes the start line (with `target` in place of the URL when given, for
  // a request), every field line and the blank line, each ended by CR LF,
  // then a NUL. The count written without the NUL, or -1 when the block
  // does not fit `capacity` (nothing usable is written then).
  int Serialize(char* dst, int capacity, const char* target = nullptr) const;

  // The start line as serialised, without line end: "%s %s %s" of the three
  // parts (a request puts `target` in place of its URL when given). The
  // length, or -1 when it does not fit `capacity` - 1 bytes.
  virtual int FormatStartLine(char* out, int capacity, const char* target) const = 0;

  // -1 for a body the request needs but does not announce; 0 otherwise.
  [[nodiscard]] virtual int CheckBodyLength() const { return 0; }

  // Lines as stored (without line ends); Line(i) is empty outside the table.
  [[nodiscard]] int LineCount() const { return lineCount_; }
  [[nodiscard]] std::string_view Line(int index) const;

  [[nodiscard]] int headerLength() const { return headerLength_; }
  // The Content-Length value read like atol (leading blanks, an optional
  // sign, the leading digits; 0 for a value of letters), and whether the
  // block has a usable one. contentLength() is never negative: a negative
  // value, or one beyond 64 bits, frames no body and counts as no
  // Content-Length at all (hasContentLength() false, contentLength() 0), so
  // a caller never relays or waits for a length the peer cannot mean. A
  // field with an empty value counts as none too.
  [[nodiscard]] std::int64_t contentLength() const { return contentLength_; }
  [[nodiscard]] bool hasContentLength() const { return hasContentLength_; }
  [[nodiscard]] bool mayUseCache() const { return mayUseCache_; }
  [[nodiscard]] bool mayBeStored() const { return mayBeStored_; }
  [[nodiscard]] bool rangesPossible() const { return rangesPossible_; }

  // Sets the Content-Length the body relay works with (the multipart reader
  // of a resume takes it over from a part header). A negative length means
  // none, as in Parse.
  void SetContentLength(std::int64_t length) {
    contentLength_ = length < 0 ? 0 : length;
    hasContentLength_ = length >= 0;
  }

 protected:
  // Splits the start line into its three parts (leading and trailing blanks
  // removed; part 1 up to the first space or tab, part 2 after the run of
  // blanks up to the next one, part 3 the rest, spaces included).
  virtual void ParseStartLine(std::string_view line);
  // The flag rules; called by Parse after the lines and Content-Length.
  [[nodiscard]] virtual bool MayUseCacheRule() const = 0;
  [[nodiscard]] virtual bool MayBeStoredRule() const;
  [[nodiscard]] virtual bool RangesPossibleRule() const { return true; }
  // Computes the three flags from the rules (Parse does; a subclass that
  // rewrites its start line before anyone looked may again).
  void JudgeFlags();

  // Start-line parts, in line order (request: method, url, version;
  // response: version, statusCode, reasonPhrase).
  [[nodiscard]] std::string_view Part(int which) const;
  // Sets the three parts (and line 0 to "%s %s %s" of them). false when they
  // do not fit the storage.
  bool SetStartLine(std::string_view a, std::string_view b, std::string_view c);
  // Writes "a b c" and a NUL into `out`: the length without the NUL, or -1
  // when `out` is null or the line does not fit `capacity`.
  static int FormatParts(char* out, int capacity, std::string_view a, std::string_view b,
                         std::string_view c);
  // FindHeaderEnd and FindUnendedBlock of requests and responses (see
  // HttpRequest); the first word of the first line is the version token
  // when `versionFirst`, else the last.
  [[nodiscard]] static int FindHeaderEndWithFallback(const char* bytes, int count);
  [[nodiscard]] static int FindUnendedBlockOf(const char* bytes, int count, bool versionFirst);

  // True when FindField finds `name` and its value, lowercased, contains
  // any of `needles` (each already lowercase).
  // Every field line named `name` counts (a list may be split over lines).
  [[nodiscard]] bool FieldContains(std::string_view name,
                                   std::initializer_list<std::string_view> needles) const;

  [[nodiscard]] bool HasField(std::string_view name) const { return FindField(name) >= 0; }

 private:
  struct LineRef {
    std::uint16_t offset;  // first byte in arena_
    std::uint16_t length;  // bytes, without line end
  };

  // Copies `text` (which must not point into the arena) into free arena
  // space, compacting once when needed, and counts it as live. true with
  // `offset` where it lies, false when it does not fit.
  bool Store(std::string_view text, std::uint16_t& offset);
  // Moves the live lines together, dropping text left behind by edits.
  void Compact();
  // Replaces the text of line `index` with `text` (not in the arena). false
  // when it does not fit (the line is kept as it was).
  bool ReplaceLine(int index, std::string_view text);

  int headerLength_ = 0;
  std::int64_t contentLength_ = 0;
  bool hasContentLength_ = false;
  bool mayUseCache_ = false;
  bool mayBeStored_ = false;
  bool rangesPossible_ = false;
  bool invalidCharacter_ = false;
  HeaderOutcome readOutcome_ = HeaderOutcome::kComplete;
  bool readAnyByte_ = false;

  int lineCount_ = 0;    // lines in lines_
  int arenaUsed_ = 0;    // bytes of arena_ handed out (some may be dead)
  int liveBytes_ = 0;    // bytes of arena_ that lines still use
  // Start-line parts as offsets into line 0's text (which stays in the
  // arena), so compacting the arena keeps them valid.
  std::uint16_t partOffset_[3] = {0, 0, 0};
  std::uint16_t partLength_[3] = {0, 0, 0};
  LineRef lines_[kMaxLines];
  char arena_[kArenaSize];
};

}  // namespace korvane
