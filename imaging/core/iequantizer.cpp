// The colour quantizer. The way is chosen by the image: its own palette, a gray ramp, the exact
// list of its colours, a median cut on 5-bit cells (N < 128) or NeuQuant (N >= 128, integer
// arithmetic, colours in 12-bit fixed point). Rows are read top-down through GetScanLine.
#include "imaging/core/iequantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/sysutils.h"

namespace {

// Reads rows of a TIEBitmap (data access narrowed to reading) or of a 24-bit platform bitmap.
class TRowSource
{
public:
  // Only a TIEBitmap or a pf24bit platform bitmap sets the size. Anything else leaves Width and
  // Height at 0, so row loops do not run and Row is not reached with a null FVcl. A TIEBitmap's
  // format is not tested, so its rows must already hold TRGB pixels.
  explicit TRowSource(TObject* Image)
  {
    if (auto* b = dynamic_cast<TIEBitmap*>(Image)) {
      FIE = b;
      FSaved = b->DataAccess();
      b->SetDataAccess(iedRead);
      Width = b->GetWidth();
      Height = b->GetHeight();
    } else if (auto* t = dynamic_cast<TBitmap*>(Image)) {
      if (t->PixelFormat() == pf24bit) {
        FVcl = t;
        Width = t->Width();
        Height = t->Height();
      }
    }
  }
  ~TRowSource()
  {
    // Rows mapped for reading are released before the caller's access mode comes back.
    if (FIE) {
      FIE->FreeAllMaps();
      FIE->SetDataAccess(FSaved);
    }
  }
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;
  const TRGB* Row(int y) { return static_cast<const TRGB*>(FIE ? FIE->GetScanLine(y) : FVcl->ScanLine(y)); }

  int Width = 0;
  int Height = 0;

private:
  TIEBitmap* FIE = nullptr;
  TBitmap* FVcl = nullptr;
  TIEDataAccess FSaved = 0;
};

// Packs a colour into 24 bits, so the top byte stays 0 and the cache's starting value 0xFFFFFFFF
// matches no real colour.
inline uint32_t Key(TRGB c)
{
  return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

} // namespace

// ---- median cut -------------------------------------------------------------------------------

struct TIEMCBox
{
  // Squared deviation from the mean, summed over the three channels and divided by the pixels of
  // the whole image, not of the box. Crowded boxes therefore weigh more when the worst one is
  // sought.
  double Error = 0;
  double Mean[3] = {0, 0, 0}; // red, green, blue in 5-bit units
  int32_t Count = 0;
  int32_t Hist[3][32] = {};
  int32_t Lo[3] = {0, 0, 0};    // inclusive
  int32_t Hi[3] = {32, 32, 32}; // exclusive
};

// The working state and the finished result together. Hist counts pixels per 5-bit cell (32 x 32 x
// 32 = 32768), Boxes partitions those cells, and Lookup gives each cell its box number. Box
// numbers are stored in a byte, hence at most 256 boxes.
struct TIEMedianCut
{
  std::vector<int32_t> Hist = std::vector<int32_t>(32768, 0);
  TIEMCBox Boxes[256];
  uint8_t Lookup[32768] = {};
  int64_t Pixels = 0;
  int N = 0;
  // Boxes really produced; stays below N when nothing is left to split.
  int Made = 0;
};

namespace {

// Marks an impossible split. Real scores stay far below it: a channel of values 0 to 31 has a
// variance of at most 15.5 squared, about 240, so three channels give at most about 721.
constexpr double kFailedScore = 17523.6;

inline int Cell(int r, int g, int b)
{
  return r * 1024 + g * 32 + b;
}

// Uses sum(v*v) - mean*mean*count, which avoids a second pass. One pixel at 10 and one at 20 give
// mean 15 and 500 - 450 = 50. Pixels must not be 0; CreateMedianCutQuantizer returns early for an
// empty image.
void BoxStats(TIEMCBox& box, int64_t pixels)
{
  box.Error = 0;
  for (int c = 0; c < 3; ++c) {
    double sum = 0, sq = 0;
    for (int v = box.Lo[c]; v < box.Hi[c]; ++v) {
      sum += static_cast<double>(v) * box.Hist[c][v];
      sq += static_cast<double>(v) * v * box.Hist[c][v];
    }
    box.Mean[c] = box.Count ? sum / box.Count : 0;
    box.Error += sq - box.Mean[c] * box.Mean[c] * box.Count;
  }
  box.Error /= static_cast<double>(pixels);
}

// Recounts a box's channel histograms from the 3-D histogram, narrows its bounds to the slots
// that hold pixels and computes its statistics.
void Recount(const TIEMedianCut& s, TIEMCBox& box)
{
  // The box arrives as a copy of its parent, so the parent's counts must be cleared first.
  std::memset(box.Hist, 0, sizeof(box.Hist));
  box.Count = 0;
  for (int r = box.Lo[0]; r < box.Hi[0]; ++r)
    for (int g = box.Lo[1]; g < box.Hi[1]; ++g)
      for (int b = box.Lo[2]; b < box.Hi[2]; ++b) {
        int32_t n = s.Hist[static_cast<size_t>(Cell(r, g, b))];
        if (!n) continue;
        box.Hist[0][r] += n;
        box.Hist[1][g] += n;
        box.Hist[2][b] += n;
        box.Count += n;
      }
  for (int c = 0; c < 3; ++c) {
    int lo = box.Lo[c], hi = box.Hi[c];
    while (lo < hi && box.Hist[c][lo] == 0)
      ++lo;
    while (hi > lo && box.Hist[c][hi - 1] == 0)
      --hi;
    // In a box without pixels lo meets hi, and the old bounds are kept; TrySplit then rejects it
    // by its Count.
    if (lo < hi) {
      box.Lo[c] = lo;
      box.Hi[c] = hi;
    }
  }
  BoxStats(box, s.Pixels);
}

// Tries to split Box along channel c; on success fills the two parts and returns their summed
// error, else kFailedScore.
double TrySplit(const TIEMedianCut& s, const TIEMCBox& box, int c, TIEMCBox& a, TIEMCBox& b)
{
  int lo = box.Lo[c], hi = box.Hi[c];
  // A single slot cannot be divided.
  if (hi - lo <= 1 || box.Count <= 0) return kFailedScore;
  double mean = box.Mean[c];
  // Only cuts between the midpoints on either side of the mean are tried: lo 0, hi 32 and mean 10
  // give slots 5 to 21. The hi - 1 limit leaves at least one slot for the upper part.
  int start = std::max(lo, Round((lo + mean) / 2));
  int end = std::min(hi - 1, Round((mean + hi) / 2));
  int64_t sum = 0;
  for (int v = lo; v < start; ++v)
    sum += box.Hist[c][v];
  double total = 0, best = -1;
  int split = -1;
  int64_t firstCount = 0;
  for (int e = start; e <= end; ++e) {
    sum += box.Hist[c][e];
    // With every pixel already in the lower part the upper one would be empty, and the score below
    // would divide by zero.
    if (sum == box.Count) break;
    total += static_cast<double>(box.Hist[c][e]) * e / box.Count;
    double d = mean - total;
    double score = static_cast<double>(sum) / static_cast<double>(box.Count - sum) * d * d;
    // The strict comparison keeps the lowest slot on a tie.
    if (score > best) {
      best = score;
      split = e;
      firstCount = sum;
    }
  }
  if (split < 0 || firstCount <= 0 || firstCount >= box.Count) return kFailedScore;
  // Both parts inherit the bounds of the other two channels. The split slot belongs to the lower
  // part: bounds 4 to 12 cut at 7 give 4..7 and 8..11. Recount then trims each part on all three
  // channels.
  a = box;
  b = box;
  a.Hi[c] = split + 1;
  b.Lo[c] = split + 1;
  Recount(s, a);
  Recount(s, b);
  if (a.Count == 0 || b.Count == 0) return kFailedScore;
  return a.Error + b.Error;
}

// Tries the three channels and keeps the cut with the lowest summed error. On success the lower
// part replaces box from and the upper one fills the unused slot to; on failure neither box
// changes.
bool SplitBox(TIEMedianCut& s, int from, int to)
{
  double bestScore = kFailedScore;
  TIEMCBox bestA, bestB, a, b;
  for (int c = 0; c < 3; ++c) {
    double score = TrySplit(s, s.Boxes[from], c, a, b);
    if (score < bestScore) {
      bestScore = score;
      bestA = a;
      bestB = b;
    }
  }
  if (!(bestScore < kFailedScore)) return false;
  s.Boxes[from] = bestA;
  s.Boxes[to] = bestB;
  return true;
}

} // namespace

// The caller owns the result and releases it with FreeMedianCutQuantizer or a unique_ptr. ColorMap
// may be null; otherwise it needs room for NCol entries (at most 256), as no length is passed.
TIEMedianCut* CreateMedianCutQuantizer(TObject* Image, TRGB* ColorMap, int NCol)
{
  auto s = std::make_unique<TIEMedianCut>();
  s->N = std::clamp(NCol, 1, 256);
  TRowSource src(Image);
  // The real size (not cut to 16 bits), so large images count every pixel.
  s->Pixels = static_cast<int64_t>(src.Width) * src.Height;
  TIEMCBox& box0 = s->Boxes[0];
  for (int y = 0; y < src.Height; ++y) {
    const TRGB* row = src.Row(y);
    for (int x = 0; x < src.Width; ++x) {
      int r = row[x].r >> 3, g = row[x].g >> 3, b = row[x].b >> 3;
      ++s->Hist[static_cast<size_t>(Cell(r, g, b))];
      ++box0.Hist[0][r];
      ++box0.Hist[1][g];
      ++box0.Hist[2][b];
    }
  }
  // No pixels: no boxes and a Lookup of zeros. Going on would divide by the zero pixel count.
  if (s->Pixels == 0) {
    s->Made = 0;
    return s.release();
  }
  box0.Count = static_cast<int32_t>(std::min<int64_t>(s->Pixels, INT32_MAX));
  BoxStats(box0, s->Pixels);
  int i = 1;
  while (i < s->N) {
    int chosen = -1;
    double worst = 0;
    // The box with the largest error is split next. One whose error is 0 is not picked, so the
    // loop can end with fewer than N boxes.
    for (int k = 0; k < i; ++k)
      if (s->Boxes[k].Error > worst) {
        worst = s->Boxes[k].Error;
        chosen = k;
      }
    if (chosen < 0) break;
    // A box that cannot be split has its error zeroed, which takes it out of the choice. Each pass
    // thus adds a box or retires one, and the loop ends.
    if (SplitBox(*s, chosen, i))
      ++i;
    else
      s->Boxes[chosen].Error = 0;
  }
  s->Made = i;
  for (int k = 0; k < s->Made; ++k) {
    const TIEMCBox& b = s->Boxes[k];
    // Means return to 8 bits in steps of 8: 15.4 becomes 120 and the highest, 31, becomes 248.
    if (ColorMap)
      ColorMap[k] = CreateRGB(static_cast<uint8_t>(std::min(255, Round(b.Mean[0]) * 8)),
                              static_cast<uint8_t>(std::min(255, Round(b.Mean[1]) * 8)),
                              static_cast<uint8_t>(std::min(255, Round(b.Mean[2]) * 8)));
    // Cells trimmed away by Recount held no pixels and keep index 0, so a colour absent from the
    // image may get 0.
    for (int r = b.Lo[0]; r < b.Hi[0]; ++r)
      for (int g = b.Lo[1]; g < b.Hi[1]; ++g)
        for (int bl = b.Lo[2]; bl < b.Hi[2]; ++bl)
          s->Lookup[Cell(r, g, bl)] = static_cast<uint8_t>(k);
  }
  return s.release();
}

int MedianCutFindIndex(TIEMedianCut* State, TRGB Color)
{
  // The shift by 3 must match the one used when the histogram was filled.
  return State->Lookup[Cell(Color.r >> 3, Color.g >> 3, Color.b >> 3)];
}

void FreeMedianCutQuantizer(TIEMedianCut* State)
{
  delete State;
}

// ---- NeuQuant ---------------------------------------------------------------------------------

struct TIENeuQuant
{
  int N = 0;
  // The fourth value is the palette number, which survives the sorting in BuildIndex.
  std::vector<int32_t> Net; // N x 4: blue, green, red, index
  // For each green level, the position in the sorted Net where Search starts.
  int32_t NetIndex[256] = {};
  std::vector<int32_t> Bias, Freq, RadPower;

  int32_t* Neuron(int i) { return &Net[static_cast<size_t>(i) * 4]; }
  int Contest(int b, int g, int r);
  void AlterSingle(int alpha, int i, int b, int g, int r);
  void AlterNeigh(int rad, int i, int b, int g, int r);
  void Learn(TRowSource& src, int samplefac);
  void Unbias(TRGB* ColorMap, int Room);
  void BuildIndex();
  int Search(int b, int g, int r);
};

// Finds two winners: the truly nearest neuron, which is charged for winning, and the nearest after
// bias, which is returned for training. A win costs 65536 of bias, or 65536 >> 12 = 16 colour
// units of extra distance next time, so seldom used neurons get their turn.
int TIENeuQuant::Contest(int b, int g, int r)
{
  int bestd = INT32_MAX, bestbiasd = INT32_MAX, bestpos = 0, bestbiaspos = 0;
  for (int i = 0; i < N; ++i) {
    const int32_t* n = Neuron(i);
    int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
    if (dist < bestd) {
      bestd = dist;
      bestpos = i;
    }
    int biasdist = dist - (Bias[static_cast<size_t>(i)] >> 12);
    if (biasdist < bestbiasd) {
      bestbiasd = biasdist;
      bestbiaspos = i;
    }
    // Frequency decays by 1/1024 and the bias regains what was lost: 2048 becomes 2046 and the
    // bias grows by 2048. Below 1024 the integer division gives no decay.
    int betafreq = Freq[static_cast<size_t>(i)] / 1024;
    Freq[static_cast<size_t>(i)] -= betafreq;
    Bias[static_cast<size_t>(i)] += betafreq * 1024;
  }
  Freq[static_cast<size_t>(bestpos)] += 64;
  Bias[static_cast<size_t>(bestpos)] -= 65536;
  return bestbiaspos;
}

// Alpha is a fraction of 1024: at 512 a value of 100 moves halfway to 200 and becomes 150; at 1024
// it takes the colour outright.
void TIENeuQuant::AlterSingle(int alpha, int i, int b, int g, int r)
{
  int32_t* n = Neuron(i);
  n[0] -= (n[0] - b) * alpha / 1024;
  n[1] -= (n[1] - g) * alpha / 1024;
  n[2] -= (n[2] - r) * alpha / 1024;
}

// Walks outwards from neuron i on both sides, with lo and hi exclusive. For i 10 and rad 3,
// neurons 11 and 9 use RadPower[1], then 12 and 8 use RadPower[2]. The divisor 262144 is 1024
// (alpha) times 256 (falloff).
void TIENeuQuant::AlterNeigh(int rad, int i, int b, int g, int r)
{
  int lo = std::max(-1, i - rad), hi = std::min(N, i + rad);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    int64_t a = RadPower[static_cast<size_t>(m++)];
    // -1 stands for a side that has run past its end.
    for (int idx : {j < hi ? j++ : -1, k > lo ? k-- : -1}) {
      if (idx < 0) continue;
      int32_t* p = Neuron(idx);
      p[0] -= static_cast<int32_t>((p[0] - b) * a / 262144);
      p[1] -= static_cast<int32_t>((p[1] - g) * a / 262144);
      p[2] -= static_cast<int32_t>((p[2] - r) * a / 262144);
    }
  }
}

// Both dimensions must be above 0 and samplefac at least 1, as all of them divide here.
void TIENeuQuant::Learn(TRowSource& src, int samplefac)
{
  int64_t pixels = static_cast<int64_t>(src.Width) * src.Height;
  int64_t lengthcount = pixels * 3;
  int alphadec = 30 + (samplefac - 1) / 3;
  int64_t samplepixels = lengthcount / (3 * samplefac);
  // Learning rate and radius shrink about a hundred times over the run, or after each sample when
  // there are fewer than 100.
  int64_t delta = samplepixels / 100;
  if (delta == 0) delta = 1;
  int alpha = 1024;
  int initrad = N / 8;
  int radius = initrad * 64;
  // Refills the neighbour weights after alpha or radius changes. They fall with the square of the
  // distance: radius 4 at distance 2 gives 12 * 256 / 16 = 192 of 256. The radius only shrinks, so
  // the table sized for N / 8 suffices.
  auto setRad = [&](int& rad) {
    rad = radius / 64;
    if (rad <= 1) rad = 0;
    for (int j = 0; j < rad; ++j)
      RadPower[static_cast<size_t>(j)] = alpha * (((rad * rad - j * j) * 256) / (rad * rad));
  };
  int rad;
  setRad(rad);
  // A prime that does not divide the length shares no factor with the pixel count, so stepping by
  // it reaches every pixel before one repeats. For 1000 pixels, 3000 % 499 is 6, and 499 is taken.
  int64_t step = lengthcount % 499 ? 499 : lengthcount % 491 ? 491 : lengthcount % 487 ? 487 : 503;
  int64_t pos = 0;
  for (int64_t i = 1; i <= samplepixels; ++i) {
    const TRGB& c = src.Row(static_cast<int>(pos / src.Width))[pos % src.Width];
    // Samples are raised to the net's 12-bit scale: 255 becomes 4080.
    int b = c.b << 4, g = c.g << 4, r = c.r << 4;
    int j = Contest(b, g, r);
    AlterSingle(alpha, j, b, g, r);
    if (rad) AlterNeigh(rad, j, b, g, r);
    // A step longer than the image wraps more than once: the remainder keeps it inside.
    pos = (pos + step) % pixels;
    if (i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / 30;
      setRad(rad);
    }
  }
}

// Must run after Learn and before BuildIndex: green has to be 0 to 255 to index NetIndex, and the
// palette number must be recorded before sorting changes the order.
void TIENeuQuant::Unbias(TRGB* ColorMap, int Room)
{
  for (int i = 0; i < N; ++i) {
    int32_t* n = Neuron(i);
    for (int c = 0; c < 3; ++c)
      n[c] = std::clamp(n[c] >> 4, 0, 255);
    n[3] = i;
    if (i < Room)
      ColorMap[i] = TRGB{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2])};
  }
}

// Selection sort by green, swapping whole neurons.
void TIENeuQuant::BuildIndex()
{
  int previous = 0, startpos = 0;
  for (int i = 0; i < N; ++i) {
    int smallpos = i, smallval = Neuron(i)[1];
    for (int j = i + 1; j < N; ++j)
      if (Neuron(j)[1] < smallval) {
        smallpos = j;
        smallval = Neuron(j)[1];
      }
    if (smallpos != i) std::swap_ranges(Neuron(i), Neuron(i) + 4, Neuron(smallpos));
    if (smallval != previous) {
      // A green level present in the net points to the middle of its run: positions 3 to 6 give (3
      // + 7) / 2 = 5. Missing levels below the next green point to the first neuron above them.
      NetIndex[previous] = (startpos + i) / 2;
      for (int j = previous + 1; j < smallval; ++j)
        NetIndex[j] = i;
      previous = smallval;
      startpos = i;
    }
  }
  NetIndex[previous] = (startpos + N - 1) / 2;
  for (int j = previous + 1; j < 256; ++j)
    NetIndex[j] = N - 1;
}

// Looks up and down from the start position. Green distance grows outwards, so a side is finished
// once green alone is no better than the best total. The answer is the stored palette number, not
// the sorted position.
int TIENeuQuant::Search(int b, int g, int r)
{
  // Above the largest possible distance, 3 * 255 = 765, so the first neuron visited is accepted.
  int bestd = 1000, best = -1;
  int i = NetIndex[g], j = i - 1;
  while (i < N || j >= 0) {
    if (i < N) {
      const int32_t* p = Neuron(i);
      int dist = p[1] - g;
      if (dist >= bestd) {
        i = N;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const int32_t* p = Neuron(j);
      int dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return best;
}

// ---- the quantizer ----------------------------------------------------------------------------

int IEQuantizerSampleFactor(int64_t Pixels, int Quality)
{
  // Quality 100 gives 1 (every pixel), 50 gives 15 and 0 gives 30.
  if (Quality != -1) return 1 + Trunc((100 - Quality) / 100.0 * 29);
  if (Pixels < 2000) return 1;
  // Grows with the size: 2000 pixels give 2 and 150000 give 15, up to 30.
  return std::clamp(static_cast<int>(Round64(static_cast<double>(Pixels - 2000) * 13 / 148000 + 2)), 1, 30);
}

bool TIEQuantizer::BuildExactTable(TRGB* ColorMap, int Room)
{
  FExact = std::make_unique<TRGB[]>(static_cast<size_t>(FN));
  int k = 0;
  TRowSource src(const_cast<TIEBitmap*>(FBitmap));
  for (int y = 0; y < src.Height; ++y) {
    const TRGB* row = src.Row(y);
    for (int x = 0; x < src.Width; ++x) {
      TRGB c = row[x];
      // Runs of the colour added last skip the linear search.
      if (k > 0 && FExact[static_cast<size_t>(k - 1)] == c) continue;
      int i = 0;
      while (i < k && !(FExact[static_cast<size_t>(i)] == c))
        ++i;
      if (i < k) continue;
      // One colour too many: the table is dropped with ColorMap still untouched, so another way
      // can be taken. Exactly FN colours still fit, and an image without pixels succeeds with an
      // empty table.
      if (k == FN) {
        FExact.reset();
        return false;
      }
      FExact[static_cast<size_t>(k++)] = c;
    }
  }
  FExactCount = k;
  for (int i = 0; i < k && i < Room; ++i)
    ColorMap[i] = FExact[static_cast<size_t>(i)];
  return true;
}

TIEQuantizer::TIEQuantizer(TIEBitmap* Bitmap, TRGB* ColorMap, int ColorMapHigh, int NCol, int Quality, int)
    : FBitmap(Bitmap)
{
  FN = std::max(NCol, 1);
  // The sum is made in 64 bits so that the largest ColorMapHigh does not overflow; a negative one
  // means no entry is written.
  int room = ColorMapHigh < 0 ? 0 : static_cast<int>(std::min<int64_t>(int64_t(ColorMapHigh) + 1, FN));
  bool gray = Bitmap->IsGrayScale();
  TIEPixelFormat f = Bitmap->GetPixelFormat();
  if (!gray && f == ie24RGB) {
    if (BuildExactTable(ColorMap, room)) {
      FWay = 2;
      return;
    }
    if (FN < 128) {
      FWay = 1;
      // Null is passed because the function would write every colour without knowing the room; the
      // loop below copies only what fits.
      FMedianCut.reset(CreateMedianCutQuantizer(Bitmap, nullptr, FN));
      for (int i = 0; i < FMedianCut->Made && i < room; ++i) {
        const TIEMCBox& b = FMedianCut->Boxes[i];
        ColorMap[i] = CreateRGB(static_cast<uint8_t>(std::min(255, Round(b.Mean[0]) * 8)),
                                static_cast<uint8_t>(std::min(255, Round(b.Mean[1]) * 8)),
                                static_cast<uint8_t>(std::min(255, Round(b.Mean[2]) * 8)));
      }
      return;
    }
    FWay = 0;
    FNeuQuant = std::make_unique<TIENeuQuant>();
    TIENeuQuant& nq = *FNeuQuant;
    nq.N = FN;
    nq.Net.resize(static_cast<size_t>(FN) * 4);
    nq.Bias.assign(static_cast<size_t>(FN), 0);
    nq.Freq.assign(static_cast<size_t>(FN), 65536 / FN);
    nq.RadPower.assign(static_cast<size_t>(FN / 8) + 1, 0);
    for (int i = 0; i < FN; ++i) {
      // Neurons start evenly spaced along the gray diagonal: number 128 of 256 starts at 2048.
      int32_t v = static_cast<int32_t>(static_cast<int64_t>(i) * 4096 / FN);
      int32_t* n = nq.Neuron(i);
      n[0] = n[1] = n[2] = v;
      n[3] = 0;
    }
    TRowSource src(Bitmap);
    FSampleFactor = IEQuantizerSampleFactor(static_cast<int64_t>(src.Width) * src.Height, Quality);
    if (src.Width > 0 && src.Height > 0) nq.Learn(src, FSampleFactor);
    nq.Unbias(ColorMap, room);
    nq.BuildIndex();
    return;
  }
  // The gray test is not consulted here, so an ie8p image goes by its palette even when that is
  // gray.
  if (f == ie8p) {
    // Only the entries the palette has are copied.
    FWay = 4;
    FPaletteLen = Bitmap->GetPaletteLen();
    FPalette = std::make_unique<TRGB[]>(static_cast<size_t>(std::max(FPaletteLen, 1)));
    for (int i = 0; i < FPaletteLen; ++i)
      FPalette[static_cast<size_t>(i)] = Bitmap->GetPalette(i);
    for (int i = 0; i < FN && i < room && i < FPaletteLen; ++i)
      ColorMap[i] = FPalette[static_cast<size_t>(i)];
    return;
  }
  // Taken by gray ie24RGB images and by every format other than ie24RGB and ie8p.
  FWay = 3;
  // An even ramp from black to white, as a gray sample of log2(N) bits stands for (15 of 4 bits
  // is 255): steps of 256 / N made white 240 in a 4-bit palette, and every gray a step darker.
  const int last = std::max(FN - 1, 1);
  // i * 255 / last rounded to nearest: with 4 entries the ramp is 0, 85, 170, 255.
  auto entry = [&](int i) { return (i * 510 + last) / (2 * last); };
  for (int i = 0; i < FN && i < room; ++i) {
    uint8_t v = static_cast<uint8_t>(std::min(entry(i), 255));
    ColorMap[i] = TRGB{v, v, v};
  }
  // Each level goes to the nearest entry of the ramp (the one below on a tie).
  FGrayIndex.resize(256);
  // With that ramp, level 50 lies 35 from 85 and 50 from 0 and gets entry 1; level 42 stays at
  // entry 0.
  for (int r = 0; r < 256; ++r) {
    const int below = std::min(r * last / 255, FN - 1);
    FGrayIndex[size_t(r)] = below + 1 < FN && entry(below + 1) - r < r - entry(below) ? below + 1 : below;
  }
}

TIEQuantizer::~TIEQuantizer() = default;

int TIEQuantizer::GetRGBIndex(TRGB Color)
{
  switch (FWay) {
  case 2: {
    uint32_t key = Key(Color);
    // Misses are cached too, as -1.
    if (key == FLastColor) return FLastIndex;
    int i = 0;
    while (i < FExactCount && !(FExact[static_cast<size_t>(i)] == Color))
      ++i;
    FLastColor = key;
    FLastIndex = i < FExactCount ? i : -1;
    return FLastIndex;
  }
  case 3:
    // Red alone decides, since a gray has equal channels.
    return FGrayIndex[Color.r];
  case 0:
    return FNeuQuant->Search(Color.b, Color.g, Color.r);
  case 1:
    return MedianCutFindIndex(FMedianCut.get(), Color);
  default:
    // The first of several equal entries wins; a colour not in the palette gives 0.
    for (int i = 0; i < FPaletteLen; ++i)
      if (FPalette[static_cast<size_t>(i)] == Color) return i;
    return 0;
  }
}
