// A compact JSON writer that streams straight into an output sink.
//
// Everything the converter writes (the replay document, the conversion
// summary) uses this one text form: no whitespace, texts escaped only where
// JSON requires it (non-ASCII stays raw UTF-8), numbers formatted in place.
// The caller writes tokens in document order; the writer only places the
// commas, so nothing is buffered or built up besides what the sink holds.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Where the JSON text goes: anything that takes bytes.
template <class Sink>
concept JsonSink = requires(Sink& sink, const char* data, std::size_t size) {
  sink.append(data, size);
};

// A sink that appends to a growable string (used for the summary).
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(&out) {}
  void append(const char* data, std::size_t size) { out_->append(data, size); }

 private:
  std::string* out_;
};

// Room for any number this writer formats (the longest double is 24 bytes).
inline constexpr std::size_t kJsonNumberCapacity = 32;

// Writes `value` in the document's double form into `out` and returns the
// end of the text: the shortest digits that read back as the same double,
// positional for decimal exponents -5 to 15 (always with a digit after the
// point), otherwise d[.ddd]e±k; a non-finite value becomes null.
char* format_json_double(double value, char (&out)[kJsonNumberCapacity]);

// Writes the escape sequence for a byte that JSON does not allow raw in a
// string (quote, backslash, U+0000-U+001F) and returns its length.
std::size_t json_escape(unsigned char byte, char (&out)[6]);

// True for the bytes that json_escape handles; every other byte is written as is.
inline bool json_needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

template <JsonSink Sink>
class JsonWriter {
 public:
  explicit JsonWriter(Sink& sink) : sink_(sink) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member key. Keys are our own fixed ASCII names, so they are written
  // without escaping.
  void key(std::string_view name) {
    separate();
    put('"');
    sink_.append(name.data(), name.size());
    sink_.append("\":", 2);
    need_comma_ = false;
  }

  void write_text(std::string_view text) {
    separate();
    put('"');
    const char* run = text.data();
    const char* end = run + text.size();
    for (const char* p = run; p != end; ++p) {
      unsigned char byte = static_cast<unsigned char>(*p);
      if (!json_needs_escape(byte)) continue;
      sink_.append(run, static_cast<std::size_t>(p - run));
      char escaped[6];
      sink_.append(escaped, json_escape(byte, escaped));
      run = p + 1;
    }
    sink_.append(run, static_cast<std::size_t>(end - run));
    put('"');
    need_comma_ = true;
  }

  void write_bool(bool value) {
    separate();
    if (value) {
      sink_.append("true", 4);
    } else {
      sink_.append("false", 5);
    }
    need_comma_ = true;
  }

  void write_int(std::int64_t value) { write_integer(value); }
  void write_uint(std::uint64_t value) { write_integer(value); }

  void write_double(double value) {
    separate();
    char buffer[kJsonNumberCapacity];
    char* end = format_json_double(value, buffer);
    sink_.append(buffer, static_cast<std::size_t>(end - buffer));
    need_comma_ = true;
  }

 private:
  template <class Integer>
  void write_integer(Integer value) {
    separate();
    char buffer[kJsonNumberCapacity];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // cannot fail: every 64-bit integer fits the buffer
    sink_.append(buffer, static_cast<std::size_t>(end - buffer));
    need_comma_ = true;
  }

  void put(char c) { sink_.append(&c, 1); }

  // A comma goes before any value or key that follows an earlier sibling.
  void separate() {
    if (need_comma_) put(',');
  }

  void open(char bracket) {
    separate();
    put(bracket);
    need_comma_ = false;
  }

  void close(char bracket) {
    put(bracket);
    need_comma_ = true;
  }

  Sink& sink_;
  bool need_comma_ = false;
};

}  // namespace korvane
