// Camera RAW development: EXIF or CIFF metadata, identification, the loader, then white balance
// and levels, mosaic interpolation, colour conversion with a luminance histogram, a gamma curve
// whose white point comes from that histogram, 8- or 16-bit output and the un-rotation of
// sensors mounted at 45 degrees.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebalance.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/camraw_state.h"
#include "imaging/formats/ieexif.h"
#include "imaging/iobase/ieparams.h"

namespace {

// A bitmap pointer that is null and a bitmap freed to zero size both count as having no thumbnail.
bool HasImage(const std::unique_ptr<TIEBitmap>& b)
{
  return b && b->GetWidth() > 0 && b->GetHeight() > 0;
}

// Progress moves in fixed marks: 70 once the samples are scaled, 85 after the colour conversion,
// 90 when the output rows are written.
void Report(TRawState& S, int Percent)
{
  if (S.Progress.fOnProgress) S.Progress.Report(Percent);
}

// Turns raw samples into white-balanced ones that start at 0. It chooses one multiplier per colour
// in PreMul, from the picture's averages or the camera's own data, then applies it in place.
// Maximum is changed here as well, so this must run once per image and before ConvertToRGB, which
// clamps to it.
void ScaleColors(TRawState& S)
{
  // From here on Maximum is the span above black: a saturation of 4095 with a black level of 128
  // leaves 3967.
  S.Maximum -= S.Black;
  if (S.Maximum <= 0) IECodecFail("Camera RAW: black level %d above the saturation level", S.Black);
  const int colors = std::clamp(S.Colors, 1, 4);
  // A CameraRed of -1 means there is no camera balance to use, so the picture's own averages stand
  // in for it.
  if (S.UseAutoWB || (S.UseCameraWB && S.CameraRed == -1)) {
    double sum[4] = {}, count[4] = {};
    for (const auto& px : S.Image)
      for (int c = 0; c < colors; c++) {
        int v = px[size_t(c)];
        // The image starts out as zeros, so a 0 is normally a colour this mosaic pixel did not
        // measure; counting it would drag the average down.
        if (!v) continue;
        v = std::max(0, v - S.Black);
        // Samples within 100 of saturation are left out, since clipped values no longer show the
        // true ratio between the colours.
        if (v > S.Maximum - 100) continue;
        sum[c] += v;
        count[c]++;
      }
    double avg[4] = {}, m = 0;
    for (int c = 0; c < colors; c++) {
      avg[c] = count[c] ? sum[c] / count[c] : 0;
      m = std::max(m, avg[c]);
    }
    // The colour with the highest average gets 1 and the others are raised to it: averages of 400,
    // 800 and 500 give 2, 1 and 1.6. A colour without usable samples keeps the multiplier it had.
    for (int c = 0; c < colors; c++)
      if (avg[c] > 0) S.PreMul[c] = float(m / avg[c]);
  }
  // This runs after the automatic balance, so when both options are on and the camera has a
  // balance, the camera's multipliers replace the automatic ones.
  if (S.UseCameraWB && S.CameraRed != -1) {
    double sum[4] = {}, count[4] = {};
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        // The 8 x 8 White block follows the mosaic, so its cells are averaged by the colour at the
        // same position. Cells at or below black still count, as 0.
        const int k = S.FC(r, c);
        count[k]++;
        const int v = S.White[r][c] - S.Black;
        if (v > 0) sum[k] += v;
      }
    double lo = 1.7e308, hi = 0, avg[4] = {};
    for (int c = 0; c < colors; c++) {
      avg[c] = count[c] ? sum[c] / count[c] : 0;
      lo = std::min(lo, avg[c]);
      hi = std::max(hi, avg[c]);
    }
    // One colour averaging 0 makes the block unusable, as it would mean a division by zero. The
    // red and blue factors are used then, with green at 1; if either is 0, PreMul stays as it was.
    if (lo > 0) {
      for (int c = 0; c < colors; c++)
        S.PreMul[c] = float(hi / avg[c]);
    } else if (S.CameraRed != 0 && S.CameraBlue != 0) {
      S.PreMul[0] = S.CameraRed, S.PreMul[1] = 1, S.PreMul[2] = S.CameraBlue, S.PreMul[3] = 1;
    }
  }
  if (!S.UseMatrix) {
    S.PreMul[0] *= S.RedScale;
    S.PreMul[2] *= S.BlueScale;
  }
  for (float& m : S.PreMul)
    if (!std::isfinite(m) || m < 0 || m > 64) m = 1;
  // Held to the 16-bit samples: a larger saturation level would wrap the brightest values.
  const int black = S.Black, maximum = std::min(S.Maximum, 65535);
  const float pm[4] = {S.PreMul[0], S.PreMul[1], S.PreMul[2], S.PreMul[3]};
  for (auto& px : S.Image)
    for (int c = 0; c < 4; c++) {
      const int v = px[size_t(c)];
      if (!v) continue;
      // With a black level of 128 and a multiplier of 2, a sample of 1128 becomes 2000. Samples
      // below black are held at 0 rather than wrapping round.
      px[size_t(c)] = uint16_t(std::clamp(int((v - black) * pm[c]), 0, maximum));
    }
}

// Bilinear: every colour a pixel lacks is the weighted mean of its eight neighbours of that
// colour, the four orthogonal ones counting twice.
void Interpolate(TRawState& S)
{
  struct TCode
  {
    // Offset is the distance in pixels from the centre to the neighbour, Color the one colour read
    // from that neighbour, and Shift its weight as a power of two.
    int Offset, Color, Shift;
  };
  // The neighbour pattern is worked out once per mosaic position, 8 rows by 2 columns, and looked
  // up by the low bits of row and column. Total holds the sum of the weights for each colour.
  struct TCell
  {
    TCode N[8];
    int Total[4];
  } cells[8][2];
  const int W = S.Width;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 2; c++) {
      TCell& cell = cells[r][c];
      std::memset(cell.Total, 0, sizeof cell.Total);
      int k = 0;
      for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++) {
          if (!x && !y) continue;
          // A diagonal neighbour gets shift 0 (weight 1), an orthogonal one shift 1 (weight 2). On
          // a Bayer red pixel the four green neighbours total 8 and the four blue ones 4.
          const int shift = (y == 0) + (x == 0);
          // Adding 8 and 2 keeps the coordinates from going negative without changing the position
          // within the pattern.
          const int color = S.FC(r + 8 + y, c + 2 + x);
          cell.N[k++] = {y * W + x, color, shift};
          cell.Total[color] += 1 << shift;
        }
    }
  const int colors = std::clamp(S.Colors, 1, 4);
  // The outermost pixels lack some neighbours and are not filled in; Develop sets a trim of 1 so
  // that they never reach the output.
  for (int row = 1; row < S.Height - 1; row++) {
    for (int col = 1; col < W - 1; col++) {
      const TCell& cell = cells[row & 7][col & 1];
      auto* px = &S.Image[size_t(row) * W + col];
      int sum[4] = {};
      for (const TCode& n : cell.N)
        sum[n.Color] += px[n.Offset][size_t(n.Color)] << n.Shift;
      const int own = S.FC(row, col);
      // Working in place is sound because a pixel's own measured colour is not overwritten, and
      // that is the only value its neighbours read from it.
      for (int c = 0; c < colors; c++)
        if (c != own && cell.Total[c]) (*px)[size_t(c)] = uint16_t(sum[c] / cell.Total[c]);
    }
    if (S.Progress.Aborted()) return;
  }
}

// Leaves red, green and blue in the first three samples and replaces the fourth with a brightness,
// which WriteOutput uses as its index into the gamma table. Histogram needs 8192 entries, because
// the brightness is counted in steps of 8.
void ConvertToRGB(TRawState& S, int Trim, std::vector<int32_t>& Histogram)
{
  const int colors = std::clamp(S.Colors, 1, 4);
  // A Kodak curve's saturation (its last entry shl 2) may pass the 16-bit samples.
  const float maximum = float(std::clamp(S.Maximum, 0, 65535));
  for (int row = Trim; row < S.Height - Trim; row++)
    for (int col = Trim; col < S.Width - Trim; col++) {
      auto& px = S.Image[size_t(row) * S.Width + col];
      // The second green has to be merged now, as the fourth sample is overwritten by the
      // brightness below.
      if (colors == 4 && !S.UseMatrix) px[1] = uint16_t((px[1] + px[3]) >> 1);
      float rgb[3];
      bool set = true;
      if (colors == 1) {
        rgb[0] = rgb[1] = rgb[2] = px[0];
      } else if (S.UseMatrix) {
        for (int i = 0; i < 3; i++) {
          rgb[i] = 0;
          for (int c = 0; c < colors; c++)
            rgb[i] += S.Coeff[i][c] * px[size_t(c)];
        }
      } else if (S.UseSecondary) {
        const float r = px[0], g = px[1], b = px[2];
        // Samples of 300, 500 and 200 give 600, 400 and 0.
        rgb[0] = r + g - b, rgb[1] = g + b - r, rgb[2] = b + r - g;
      } else {
        // The samples already serve as red, green and blue and stay as they are.
        set = false;
      }
      // A matrix scaled by an absurd red or blue option can give infinities and their NaNs: black.
      if (set)
        for (int i = 0; i < 3; i++)
          px[size_t(i)] = rgb[i] > 0 ? uint16_t(std::min(rgb[i], maximum)) : 0;
      const double r = px[0], g = px[1], b = px[2];
      // Half the length of the colour vector: a grey of 8000 gives 6928, counted in bin 866.
      const int lum = std::min(65535, int(std::sqrt(r * r + g * g + b * b) / 2));
      px[3] = uint16_t(lum);
      Histogram[size_t(lum >> 3)]++;
    }
}

void WriteOutput(TRawState& S, TIEBitmap* Bitmap, bool Native, int Trim,
                 const std::vector<int32_t>& Histogram, const std::string& Make)
{
  const int W = S.Width - 2 * Trim, H = S.Height - 2 * Trim;
  if (W <= 0 || H <= 0) IECodecFail("Camera RAW: an image of %d x %d pixels", W, H);
  // The share of pixels allowed to be brighter than the white point: 60000 for an image of 3000 x
  // 2000 at one percent. The trimmed border is included in the size.
  const double perc = double(S.Width) * S.Height * (Make == "FUJIFILM" ? 0.005 : 0.01);
  double white = 0;
  {
    int64_t total = 0;
    int val = 8191;
    // Counts down from the brightest bin until the allowed share is passed; the bin reached sets
    // the white point.
    for (; val > 0; val--)
      if ((total += Histogram[size_t(val)]) > perc) break;
    // Shifting by 4 gives twice the brightness at the start of the bin, which matches the 2.0 * i
    // in the table: bin 866 gives 13856, and brightness 6928 then yields a ratio of 1. An entirely
    // dark picture gives 0, replaced by 1 to avoid dividing by it.
    white = double(val << 4);
    if (white == 0) white = 1;
  }
  // With Bright at 1 and a white point of 13856, a grey of 8000 comes out as 8000 * 442 / 13856,
  // about 255, the top of the 8-bit range.
  const double scale = S.Bright * 442 / white * (Native ? 65535.0 / 255.0 : 1.0);
  std::vector<float> table(65536);
  table[0] = 0;
  // The table holds factors, not output values. The exponent is Gamma - 1 because each channel is
  // multiplied by the factor for the pixel's brightness, which keeps the ratios between the
  // channels until one reaches the cap.
  for (int i = 1; i < 65536; i++)
    table[size_t(i)] = float(std::pow(2.0 * i / white, double(S.Gamma) - 1) * scale);
  Bitmap->Allocate(W * S.XMag, H * S.YMag, Native ? ie48RGB : ie24RGB);
  const float cap = Native ? 65535 : 255;
  std::vector<uint16_t> line(size_t(W) * 3);
  for (int row = 0; row < H; row++) {
    const auto* px = &S.Image[size_t(row + Trim) * S.Width + Trim];
    for (int col = 0; col < W; col++) {
      const float f = table[px[col][3]];
      for (int c = 0; c < 3; c++) {
        // A brightness below 0 (or not a number) gives black, never a negative value made unsigned.
        const float v = float(px[col][size_t(c)]) * f;
        line[size_t(col) * 3 + size_t(c)] = uint16_t(v > 0 ? std::min(cap, v) : 0);
      }
    }
    // One finished line is written YMag times, with each pixel repeated XMag times.
    for (int k = 0; k < S.YMag; k++) {
      void* out = Bitmap->GetScanLine(row * S.YMag + k);
      if (Native) {
        auto* o = static_cast<uint16_t*>(out);
        for (int col = 0; col < W; col++)
          for (int m = 0; m < S.XMag; m++, o += 3)
            std::memcpy(o, &line[size_t(col) * 3], 6); // red first
      } else {
        auto* o = static_cast<uint8_t*>(out);
        for (int col = 0; col < W; col++)
          for (int m = 0; m < S.XMag; m++, o += 3) {
            // The 24-bit rows are stored blue first, while the line buffer is red first.
            o[0] = uint8_t(line[size_t(col) * 3 + 2]);
            o[1] = uint8_t(line[size_t(col) * 3 + 1]);
            o[2] = uint8_t(line[size_t(col) * 3]);
          }
      }
    }
  }
}

// A 45-degree sensor turned upright: the diamond the loader drew is read back on its diagonals.
template <class P> void UnrotateT(TIEBitmap* Bitmap)
{
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const P* first = static_cast<const P*>(Bitmap->GetScanLine(0));
  const auto zero = [](const P& p) { return p == P{}; };
  int l = 0;
  // The first row locates the diamond's corner: l is its first non-black column and c its last.
  // Both output dimensions derive from them, and a row with nothing usable leaves the bitmap
  // unturned.
  while (l < w && zero(first[l]))
    l++;
  int c = w - 1;
  while (c >= 0 && zero(first[c]))
    c--;
  if (c <= 0) return;
  const int H = 2 * w - 2 * l - 4, W2 = 2 * c;
  if (H <= 1) return;
  std::vector<P> cells(size_t(H) * c);
  for (int r = 0; r < h; r++) {
    const P* row = static_cast<const P*>(Bitmap->GetScanLine(r));
    for (int j = 0; j < w; j++) {
      // Pixels on one falling-left diagonal share rr, and hc is the place along it. With c = 1000,
      // the pixel at row 0, column 1000 lands in row 5, cell 999, the last of that row.
      const int rr = j + r - c + 5, hc = (j + c - 1 - r) / 2;
      if (rr >= 0 && rr < H && hc >= 0 && hc < c) cells[size_t(rr) * c + hc] = row[j];
    }
  }
  TIEBitmap out;
  out.Allocate(W2, H, Bitmap->GetPixelFormat());
  // Column 0, the last row and the border cells between the diagonals get no value of their
  // own: black, not whatever the new memory held.
  for (int k = 0; k < H; k++)
    std::memset(out.GetScanLine(k), 0, size_t(out.GetRowLen()));
  const auto cell = [&](int k, int x) {
    return k >= 0 && k < H && x >= 0 && x < c ? cells[size_t(k) * c + x] : P{};
  };
  for (int k = 1; k < H; k++) {
    P* o = static_cast<P*>(out.GetScanLine(k - 1));
    for (int x = 1; x < W2; x++) {
      // The cells fill the output like one colour of a chessboard; the positions between them take
      // the mean of the cells above, below, left and right.
      if ((k + x) % 2 == 0) {
        o[x] = cell(k, x / 2);
      } else if (k - 1 < H - 2 && x - 1 < W2 - 2) {
        // The left neighbour's index depends on the row's parity: for k = 3, x = 4 the sides are
        // cells 1 and 2, while rows 2 and 4 both supply cell 2.
        const int a = k & 1 ? x / 2 - 1 : x / 2, b = a + 1;
        const P p[4] = {cell(k - 1, x / 2), cell(k + 1, x / 2), cell(k, a), cell(k, b)};
        o[x] = P::Mean4(p);
      }
    }
  }
  Bitmap->Assign(&out);
}

// UnrotateT casts scan lines straight to this type, so it must stay exactly three bytes, without
// padding or further fields.
struct P24
{
  uint8_t v[3];
  bool operator==(const P24&) const = default;
  static P24 Mean4(const P24* p)
  {
    P24 r;
    // The sum is formed as int, so it cannot overflow, and the shift rounds down: 10, 11, 12 and
    // 14 give 11.
    for (int i = 0; i < 3; i++)
      r.v[i] = uint8_t((p[0].v[i] + p[1].v[i] + p[2].v[i] + p[3].v[i]) >> 2);
    return r;
  }
};
// The 16-bit counterpart for ie48RGB rows, which must stay exactly six bytes.
struct P48
{
  uint16_t v[3];
  bool operator==(const P48&) const = default;
  static P48 Mean4(const P48* p)
  {
    P48 r;
    for (int i = 0; i < 3; i++)
      r.v[i] = uint16_t((p[0].v[i] + p[1].v[i] + p[2].v[i] + p[3].v[i]) >> 2);
    return r;
  }
};

void Develop(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
{
  if (Params.RAW_GETEXIFTHUMBNAIL) {
    // An old thumbnail must go first, or it would be taken for this file's when the result is
    // tested below.
    if (Params.EXIF_Bitmap) Params.EXIF_Bitmap->FreeImage(true);
    // Cleared so that the nested call does a plain preview instead of entering this branch again,
    // and set back on both ways out. The nested call has its own abort flag, so its failure does
    // not abort the caller's run.
    Params.RAW_GETEXIFTHUMBNAIL = false;
    std::atomic<bool> aborted{false};
    TProgressRec quiet;
    quiet.Aborting = &aborted;
    try {
      IEReadCameraRAWStream(Stream, Bitmap, Params, true, quiet);
    } catch (...) {
      Params.RAW_GETEXIFTHUMBNAIL = true;
      throw;
    }
    Params.RAW_GETEXIFTHUMBNAIL = true;
    if (HasImage(Params.EXIF_Bitmap)) {
      Bitmap->Assign(Params.EXIF_Bitmap.get());
      Params.WIDTH = Bitmap->GetWidth();
      Params.HEIGHT = Bitmap->GetHeight();
      return;
    }
    Stream->SetPosition(0);
  }

  // Metadata: a TIFF-style EXIF block, else a CIFF heap. A damaged thumbnail costs the thumbnail,
  // not the picture.
  Stream->SetPosition(0);
  try {
    const int64_t exif = IESearchEXIFInfo(Stream);
    if (exif < 0) {
      Stream->SetPosition(0);
      IECRWGetCIFFAsExif(Stream, Params);
    } else {
      Stream->SetPosition(exif);
      if (IELoadEXIFFromTIFF(Stream, &Params)) {
        const double f = Params.EXIF_RESOLUTIONUNIT == 3 ? 2.54 : 1;
        Params.SetDpiX(IEWholeDpi(Params.EXIF_XRESOLUTION * f));
        Params.SetDpiY(IEWholeDpi(Params.EXIF_YRESOLUTION * f));
      }
    }
  } catch (const std::exception&) {
  }

  TRawState S;
  S.Stream = Stream;
  S.Gamma = float(Params.RAW_GAMMA);
  S.Bright = float(Params.RAW_BRIGHT);
  S.RedScale = float(Params.RAW_REDSCALE);
  S.BlueScale = float(Params.RAW_BLUESCALE);
  S.FourColorRGB = Params.RAW_FOURCOLORRGB;
  S.QuickInterpolate = Params.RAW_QUICKINTERPOLATE;
  S.UseAutoWB = Params.RAW_USEAUTOWB;
  S.UseCameraWB = Params.RAW_USECAMERAWB;
  // Depends on the thumbnail loaded just above. The same condition at the end matches the colours
  // to that thumbnail.
  if (Params.RAW_AUTOADJUSTCOLORS && HasImage(Params.EXIF_Bitmap)) S.Bright = 0.5f;
  S.Progress = Progress;
  Stream->SetPosition(0);
  if (!IERawIdentify(S)) IECodecFail("Camera RAW: not a camera RAW file this reader knows");

  Params.RAW_CAMERA = S.Make + " " + S.Model + " " + S.Model2;
  Params.SetDpiX(gDefaultDPIX);
  Params.SetDpiY(gDefaultDPIY);
  Params.FreeColorMap();
  // Allows for the one-pixel border that interpolation loses on each side. A preview reports this
  // size; a full read replaces it with the size delivered.
  Params.WIDTH = S.Width - 2;
  Params.HEIGHT = S.Height - 2;
  if (Preview) return;

  // A header that promises more samples than the file holds is refused before allocating.
  if (S.DataOffset < 0 || S.DataOffset > S.Size || IERawMinimumBytes(S) > S.Size - S.DataOffset)
    IECodecFail("Camera RAW: the file is shorter than its %d x %d sensor data", S.Width, S.Height);
  // The limit is 134217728 pixels, each taking four samples in memory; the product is formed in 64
  // bits so that it cannot wrap before the test.
  if (int64_t(S.Width) * S.Height > (int64_t(1) << 27))
    IECodecFail("Camera RAW: %d x %d pixels", S.Width, S.Height);
  S.Shrink = Params.RAW_HALFSIZE && S.Filters ? 1 : 0;
  // Halving rounds up, so an odd height of 3001 gives 1501 rows.
  S.IHeight = (S.Height + S.Shrink) >> S.Shrink;
  S.IWidth = (S.Width + S.Shrink) >> S.Shrink;
  S.Image.assign(size_t(S.IHeight) * S.IWidth, {0, 0, 0, 0});
  S.Overrun = 0;
  S.Loader(S);
  if (S.Progress.Aborted()) return;
  // The loader runs with the sensor's dimensions. The later steps index Image by Width, so the
  // switch to the stored size has to come between the two.
  S.Height = S.IHeight;
  S.Width = S.IWidth;
  S.QuickInterpolate = true;
  if (S.IsFoveon)
    IERawFoveonInterpolate(S);
  else
    ScaleColors(S);
  Report(S, 70);
  // Half-size images skip interpolation, so no border is lost and trim stays 0.
  if (S.Shrink) S.Filters = 0;
  int trim = 0;
  if (S.Filters && !S.DocumentMode) {
    trim = 1;
    Interpolate(S);
  }
  if (S.Progress.Aborted()) return;
  std::vector<int32_t> histogram(8192);
  ConvertToRGB(S, trim, histogram);
  Report(S, 85);
  const bool native = Params.ISNATIVEPIXELFORMAT;
  // The result is built in a bitmap of its own, so a failure while writing or turning it leaves
  // the caller's bitmap as it was.
  TIEBitmap out;
  WriteOutput(S, &out, native, trim, histogram, S.Make);
  Params.BITSPERSAMPLE = native ? 16 : 8;
  Params.SAMPLESPERPIXEL = 3;
  Report(S, 90);
  // The pixel type must match the format WriteOutput allocated: six bytes for native output,
  // otherwise three.
  if (S.FujiLayout) {
    if (native)
      UnrotateT<P48>(&out);
    else
      UnrotateT<P24>(&out);
  }
  Bitmap->Assign(&out);
  // The size delivered: half size, magnification and a turned sensor change the header's.
  Params.WIDTH = Bitmap->GetWidth();
  Params.HEIGHT = Bitmap->GetHeight();
  if (Params.RAW_AUTOADJUSTCOLORS && HasImage(Params.EXIF_Bitmap))
    IEAdjustColors(Params.EXIF_Bitmap.get(), Bitmap);
}

} // namespace

// Develop reports its failures by throwing, so it runs inside IERunCodec; 100 percent is reported
// only when that returns true.
void IEReadCameraRAWStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                           TProgressRec& Progress)
{
  if (IERunCodec(Progress, [&] { Develop(Stream, Bitmap, Params, Preview, Progress); }) &&
      Progress.fOnProgress)
    Progress.Report(100);
}
