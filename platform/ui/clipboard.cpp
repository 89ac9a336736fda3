/*
 * Exchanges text, packed bitmaps and registered private formats with the desktop clipboard through
 * an open, empty, set and close sequence. What is set waits in shared state and is published as
 * one MIME object on close, so the formats of a session appear together; a session that neither
 * emptied nor set anything leaves the clipboard alone. Reading needs an open session and sees the
 * system's content, not the waiting data, while asking for availability needs no session.
 */
#include "platform/ui/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/rtl/rowbytes.h"

namespace {
// A private format's id is this plus its index in Formats(): the third name registered gets
// 0xC002.
constexpr uint32_t kFirstPrivateFormat = 0xC000;
constexpr size_t kBmpFileHeader = 14;

struct TClipboardState
{
  bool Open = false;
  // Tells a session that emptied the clipboard and set nothing, which must clear it on close, from
  // one that only read.
  bool Emptied = false;
  std::map<uint32_t, std::vector<uint8_t>> Pending;
};

TClipboardState& State()
{
  static TClipboardState s;
  return s;
}

// Names are only ever appended, which keeps the ids already handed out valid.
std::vector<std::string>& Formats()
{
  static std::vector<std::string> f;
  return f;
}

// Changes ASCII letters only, whatever the locale. MimeOf relies on it, since it would turn a
// capital into a hyphen.
std::string Lower(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "VAVEVOD RAW FORMAT" travels as "application/x-vavevod-raw-format".
QString MimeOf(uint32_t Format)
{
  const size_t i = Format - kFirstPrivateFormat;
  if (Format < kFirstPrivateFormat || i >= Formats().size()) return {};
  std::string m = "application/x-";
  for (char c : Formats()[i])
    m += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '-';
  return QString::fromStdString(m);
}

QClipboard* SystemClipboard()
{
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                      : nullptr;
}

const char* const kBmpTypes[] = {"image/bmp", "image/x-bmp", "image/x-ms-bmp", "image/x-MS-bmp"};

// A BMP file around a packed DIB: the pixels start after the header and the colour table.
QByteArray BmpFileOf(const std::vector<uint8_t>& Dib)
{
  // The fields read below reach up to byte 36, inside the 40-byte header.
  if (Dib.size() < 40) return {};
  uint32_t hs, used, comp;
  uint16_t bits;
  std::memcpy(&hs, Dib.data(), 4);
  std::memcpy(&bits, Dib.data() + 14, 2);
  std::memcpy(&comp, Dib.data() + 16, 4);
  std::memcpy(&used, Dib.data() + 32, 4);
  // With up to 8 bits, a count of zero means a full table: 8 bits give 256 entries of 4 bytes, so
  // the pixels start at 14 + 40 + 1024 = 1078. Compression 3 with a 40-byte header adds three
  // 4-byte masks. The sum is 64 bits wide because the header's values could wrap a 32-bit one
  // before the test against total.
  uint64_t colours = bits <= 8 ? (used ? used : (1u << bits)) : used;
  uint64_t off = kBmpFileHeader + uint64_t(hs) + colours * 4 + (comp == 3 && hs == 40 ? 12 : 0);
  const uint64_t total = kBmpFileHeader + Dib.size();
  if (off > total || total > 0xFFFFFFFFu) return {};
  QByteArray f(static_cast<qsizetype>(total), '\0');
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  p[0] = 'B', p[1] = 'M';
  const uint32_t t = static_cast<uint32_t>(total), o = static_cast<uint32_t>(off);
  std::memcpy(p + 2, &t, 4);
  std::memcpy(p + 10, &o, 4);
  std::memcpy(p + kBmpFileHeader, Dib.data(), Dib.size());
  return f;
}

// The packed DIB of a BMP file: header, colour table and masks, then the pixels, which a file
// may place further on (its pixel offset says where).
std::vector<uint8_t> PackedDibOfBmpFile(const QByteArray& File)
{
  const auto* p = reinterpret_cast<const uint8_t*>(File.constData());
  const size_t n = static_cast<size_t>(File.size());
  // Needs a file longer than its 14-byte header, which GetClipboardData checks. This plain copy is
  // also the answer when the offsets show no gap or do not fit the file.
  std::vector<uint8_t> dib(p + kBmpFileHeader, p + n);
  if (n < kBmpFileHeader + 40) return dib;
  uint32_t off, hs, used, comp;
  uint16_t bits;
  std::memcpy(&off, p + 10, 4);
  std::memcpy(&hs, p + 14, 4);
  std::memcpy(&bits, p + 14 + 14, 2);
  std::memcpy(&comp, p + 14 + 16, 4);
  std::memcpy(&used, p + 14 + 32, 4);
  const uint64_t colours = bits <= 8 ? (used ? used : (1u << bits)) : used;
  const uint64_t table = uint64_t(hs) + colours * 4 + (comp == 3 && hs == 40 ? 12 : 0);
  // For a 24-bit file with no colour table, table is 40: an offset of 54 means no gap, while 70
  // means 16 bytes to cut out.
  if (off <= kBmpFileHeader + table || off >= n || table > n - kBmpFileHeader) return dib;
  std::vector<uint8_t> packed(p + kBmpFileHeader, p + kBmpFileHeader + table);
  packed.insert(packed.end(), p + off, p + n);
  return packed;
}

// A packed DIB of 24 bits (32 when the image has alpha), bottom-up, rows padded to 4 bytes.
std::vector<uint8_t> DibOf(const QImage& Source)
{
  if (Source.isNull()) return {};
  const bool alpha = Source.hasAlphaChannel();
  const QImage img = Source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
  const int w = img.width(), h = img.height(), bpp = alpha ? 32 : 24;
  const size_t row = static_cast<size_t>(DIBRowBytes(w, bpp));
  // The zero fill also serves the header fields not written below, where zero means uncompressed
  // and no colour table, and the row padding.
  std::vector<uint8_t> d(40 + row * static_cast<size_t>(h), 0);
  const uint32_t hs = 40, size = static_cast<uint32_t>(row * h);
  const int32_t iw = w, ih = h;
  const uint16_t planes = 1, bits = static_cast<uint16_t>(bpp);
  std::memcpy(&d[0], &hs, 4);
  std::memcpy(&d[4], &iw, 4);
  std::memcpy(&d[8], &ih, 4);
  std::memcpy(&d[12], &planes, 2);
  std::memcpy(&d[14], &bits, 2);
  std::memcpy(&d[20], &size, 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = img.constScanLine(y);
    // A positive height means the bottom row comes first: with three rows, source row 0 goes to
    // row 2.
    uint8_t* t = &d[40 + row * static_cast<size_t>(h - 1 - y)];
    if (alpha) {
      // ARGB32 lies in memory as blue, green, red, alpha: as the DIB wants it.
      std::memcpy(t, s, static_cast<size_t>(w) * 4);
    } else {
      for (int x = 0; x < w; ++x) {
        t[x * 3] = s[x * 3 + 2];
        t[x * 3 + 1] = s[x * 3 + 1];
        t[x * 3 + 2] = s[x * 3];
      }
    }
  }
  return d;
}
} // namespace

uint32_t RegisterClipboardFormatA(const std::string& Name)
{
  // Zero lies below the private range, so it never names a registered format.
  if (Name.empty()) return 0;
  const std::string key = Lower(Name);
  auto& f = Formats();
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i] == key) return kFirstPrivateFormat + static_cast<uint32_t>(i);
  f.push_back(key);
  return kFirstPrivateFormat + static_cast<uint32_t>(f.size() - 1);
}

bool OpenClipboard(HWND)
{
  TClipboardState& s = State();
  if (s.Open || !SystemClipboard()) return false;
  // Drops what an earlier session left, such as its Emptied mark, which closing does not reset.
  s = TClipboardState{};
  s.Open = true;
  return true;
}

bool EmptyClipboard()
{
  TClipboardState& s = State();
  if (!s.Open) return false;
  // Only noted here; the system clipboard keeps its content until CloseClipboard.
  s.Emptied = true;
  s.Pending.clear();
  return true;
}

bool SetClipboardData(uint32_t Format, const std::vector<uint8_t>& Data)
{
  TClipboardState& s = State();
  if (!s.Open || (Format != CF_DIB && Format != CF_TEXT && MimeOf(Format).isEmpty())) return false;
  s.Pending[Format] = Data;
  return true;
}

bool CloseClipboard()
{
  TClipboardState& s = State();
  if (!s.Open) return false;
  // Cleared before anything can fail, so a close that publishes nothing still lets the next open
  // succeed.
  s.Open = false;
  QClipboard* cb = SystemClipboard();
  if (!cb || (!s.Emptied && s.Pending.empty())) return cb != nullptr;
  if (s.Pending.empty()) {
    cb->clear();
    return true;
  }
  auto* mime = new QMimeData;
  for (const auto& [format, data] : s.Pending) {
    if (format == CF_TEXT) {
      // Text ends at the first zero byte, or at the end of the data when there is none.
      std::string t(data.begin(), std::find(data.begin(), data.end(), uint8_t(0)));
      std::string lf;
      lf.reserve(t.size());
      // Drops a carriage return only before a line feed: "a\r\nb" becomes "a\nb", and a lone one
      // stays.
      for (size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')) lf += t[i];
      mime->setText(QString::fromUtf8(lf.data(), static_cast<qsizetype>(lf.size())));
    } else if (format == CF_DIB) {
      const QByteArray bmp = BmpFileOf(data);
      // A bitmap that cannot be wrapped is left out, and the other formats are still published.
      if (bmp.isEmpty()) continue;
      mime->setData("image/bmp", bmp);
      // Most programs paste PNG; the BMP decoder of the toolkit reads what we made.
      QImage img;
      if (img.loadFromData(bmp, "BMP")) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (img.save(&buf, "PNG")) mime->setData("image/png", png);
      }
    } else {
      mime->setData(MimeOf(format), QByteArray(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size())));
    }
  }
  s.Pending.clear();
  // The clipboard takes ownership of the MIME object, so it is not deleted here.
  cb->setMimeData(mime);
  return true;
}

bool IsClipboardFormatAvailable(uint32_t Format)
{
  QClipboard* cb = SystemClipboard();
  const QMimeData* m = cb ? cb->mimeData() : nullptr;
  if (!m) return false;
  if (Format == CF_TEXT) return m->hasText();
  if (Format == CF_DIB) {
    for (const char* t : kBmpTypes)
      if (m->hasFormat(t)) return true;
    // Other picture types count too, since GetClipboardData converts them through DibOf.
    return m->hasImage();
  }
  const QString mime = MimeOf(Format);
  return !mime.isEmpty() && m->hasFormat(mime);
}

std::vector<uint8_t> GetClipboardData(uint32_t Format)
{
  if (!State().Open) return {};
  QClipboard* cb = SystemClipboard();
  const QMimeData* m = cb ? cb->mimeData() : nullptr;
  if (!m) return {};
  if (Format == CF_TEXT) {
    if (!m->hasText()) return {};
    const QByteArray b = m->text().toUtf8();
    std::vector<uint8_t> t(b.begin(), b.end());
    // The closing zero makes empty text one byte long, distinct from the empty result that means
    // no text.
    t.push_back(0);
    return t;
  }
  if (Format == CF_DIB) {
    for (const char* t : kBmpTypes) {
      if (!m->hasFormat(t)) continue;
      const QByteArray b = m->data(t);
      // Data without the BMP signature is passed over; the next type is tried, then the decoded
      // image.
      if (b.size() > static_cast<qsizetype>(kBmpFileHeader) && b[0] == 'B' && b[1] == 'M')
        return PackedDibOfBmpFile(b);
    }
    if (m->hasImage()) return DibOf(qvariant_cast<QImage>(m->imageData()));
    return {};
  }
  const QString mime = MimeOf(Format);
  if (mime.isEmpty() || !m->hasFormat(mime)) return {};
  const QByteArray b = m->data(mime);
  return std::vector<uint8_t>(b.begin(), b.end());
}
