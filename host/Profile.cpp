#include "host/Profile.h"

#include <QString>
#include <QStringDecoder>
#include <QStringView>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "host/BoundedRead.h"

namespace q42::host {

namespace {

// The code points of 0x80..0x9F in Windows-1252; the five holes map to
// themselves, as the platform's own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString FromCp1252(const std::string& bytes, size_t from) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size() - from));
  for (size_t i = from; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t{b}));
  }
  return out;
}

// The whole file as text, or nothing when there is no readable regular file
// (a directory, a device, a missing name or a file past kMaxProfileBytes all read as "no file").
std::optional<QString> ReadText(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::string bytes, error;
  if (!ReadBounded(file, kMaxProfileBytes, bytes, error)) return std::nullopt;

  size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data() + from, static_cast<qsizetype>(bytes.size() - from)));
  if (!utf8.hasError()) return text;
  return FromCp1252(bytes, from);
}

bool IsBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

QStringView Trim(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.sliced(b, e - b);
}

bool SameName(QStringView a, QStringView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One line at a time; LF, CRLF and a lone CR all end a line.
class Lines {
 public:
  explicit Lines(const QString& text) : text_(text) {}
  bool Next(QStringView& line) {
    if (pos_ >= text_.size()) return false;
    qsizetype end = pos_;
    while (end < text_.size() && text_[end] != u'\n' && text_[end] != u'\r') ++end;
    line = QStringView(text_).sliced(pos_, end - pos_);
    pos_ = end;
    if (pos_ < text_.size()) {
      bool crlf = text_[pos_] == u'\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\n';
      pos_ += crlf ? 2 : 1;
    }
    return true;
  }

 private:
  const QString& text_;
  qsizetype pos_ = 0;
};

// The section name of a trimmed header line; nothing for any other line.
std::optional<QStringView> HeaderName(QStringView t) {
  if (t.isEmpty() || t.front() != u'[') return std::nullopt;
  // The last ']' closes the name; without one the line is no header.
  qsizetype close = t.lastIndexOf(u']');
  if (close <= 0) return std::nullopt;
  return Trim(t.sliced(1, close - 1));
}

// A value with its blanks trimmed and matching quotes removed.
QStringView EntryValue(QStringView afterEquals) {
  QStringView value = Trim(afterEquals);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.sliced(1, value.size() - 2);
  }
  return value;
}

// The value of section/entry. Only the first section of a name is searched,
// and in it the first entry. Lines before the first header form a section
// without a name.
std::optional<QString> FindValue(const QString& text, QStringView section, QStringView entry) {
  Lines lines(text);
  QStringView line;
  bool inSection = section.isEmpty();
  while (lines.Next(line)) {
    QStringView t = Trim(line);
    if (t.isEmpty() || t.front() == u';') continue;
    if (std::optional<QStringView> name = HeaderName(t)) {
      if (inSection) return std::nullopt;  // later sections of the same name are never searched
      inSection = SameName(*name, section);
      continue;
    }
    if (!inSection) continue;
    qsizetype eq = t.indexOf(u'=');
    if (eq < 0 || !SameName(Trim(t.first(eq)), entry)) continue;
    return EntryValue(t.sliced(eq + 1)).toString();
  }
  return std::nullopt;
}

std::optional<QString> Lookup(const std::filesystem::path& file, const std::string& section,
                              const std::string& entry) {
  std::optional<QString> text = ReadText(file);
  if (!text) return std::nullopt;
  QString sectionName = QString::fromUtf8(section);
  QString entryName = QString::fromUtf8(entry);
  return FindValue(*text, Trim(sectionName), Trim(entryName));
}

// At most `limit` code points, never splitting a surrogate pair.
QString CutToChars(const QString& s, uint32_t limit) {
  qsizetype i = 0;
  uint32_t chars = 0;
  while (i < s.size() && chars < limit) {
    i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
    ++chars;
  }
  return s.first(i);
}

uint32_t CountChars(const QString& s) {
  uint32_t chars = 0;
  for (qsizetype i = 0; i < s.size(); ++chars)
    i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
  return chars;
}

}  // namespace

std::optional<std::vector<ProfileLine>> ProfileLines(const std::filesystem::path& file,
                                                     std::vector<ProfileLine>* unread) {
  std::optional<QString> text = ReadText(file);
  if (!text) return std::nullopt;
  std::vector<ProfileLine> out;
  Lines lines(*text);
  QStringView line;
  std::string section;
  for (int number = 1; lines.Next(line); ++number) {
    QStringView t = Trim(line);
    if (t.isEmpty() || t.front() == u';') continue;
    if (std::optional<QStringView> name = HeaderName(t)) {
      section = name->toString().toStdString();
      out.push_back({number, section, {}, {}});
      continue;
    }
    qsizetype eq = t.indexOf(u'=');
    if (eq <= 0 || Trim(t.first(eq)).isEmpty()) {  // no name: no entry any read could find
      if (unread) unread->push_back({number, section, {}, t.toString().toStdString()});
      continue;
    }
    out.push_back({number, section, Trim(t.first(eq)).toString().toStdString(),
                   EntryValue(t.sliced(eq + 1)).toString().toStdString()});
  }
  return out;
}

uint32_t ProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue,
                       std::string& buffer, uint32_t size, const std::filesystem::path& file) {
  buffer.clear();
  if (size == 0) return 0;
  QString value;
  if (std::optional<QString> found = Lookup(file, section, entry)) {
    value = std::move(*found);
  } else {
    value = QString::fromUtf8(defaultValue);
    qsizetype e = value.size();
    while (e > 0 && IsBlank(value[e - 1])) --e;
    value.truncate(e);
  }
  value = CutToChars(value, size - 1);
  buffer = value.toStdString();
  return CountChars(value);
}

uint32_t ProfileInt(const std::string& section, const std::string& entry, int32_t defaultValue,
                    const std::filesystem::path& file) {
  std::optional<QString> found = Lookup(file, section, entry);
  if (!found || found->isEmpty()) return static_cast<uint32_t>(defaultValue);
  const QString& v = *found;
  qsizetype i = 0;
  bool negative = false;
  if (v[0] == u'+' || v[0] == u'-') {
    negative = v[0] == u'-';
    ++i;
  }
  uint32_t n = 0;  // unsigned: wraps modulo 2^32 as the platform's read does
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
    n = n * 10u + static_cast<uint32_t>(v[i].unicode() - u'0');
  return negative ? 0u - n : n;
}

}  // namespace q42::host
