// Morphing sequences: the image of one vector view turned into the image of another, guided by
// the objects drawn on both. Each object gives one line (the diagonal of its rectangle) of a
// line-pair warp; the source warped forwards and the target warped backwards meet half way and
// are cross-faded.
//
// Frames are made one pair at a time and go straight into the image store, so a long sequence
// holds two warped frames in memory, not all of them.
#include <climits>

#include "imaging/core/iebitmap.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

// One line per object in drawing-list order, from the (Left, Top) to the (Right, Bottom) corner
// of its rectangle.
std::vector<TIELine> ObjectLines(const TVavevOdVect* View)
{
  std::vector<TIELine> lines;
  lines.reserve(size_t(View->ObjectsCount()));
  for (int32_t i = 0; i < View->ObjectsCount(); ++i) {
    const TRect r = View->GetObjRect(View->GetObjFromIndex(i));
    lines.push_back(TIELine{r.Left, r.Top, r.Right, r.Bottom});
  }
  return lines;
}

// A view with objects over a 24-bit image that has pixels.
bool Morphable(TVavevOdVect* View)
{
  if (!View || View->ObjectsCount() <= 0) return false;
  TIEBitmap* image = View->GetIEBitmap();
  return image && image->GetPixelFormat() == ie24RGB && !image->IsEmpty();
}

} // namespace

void TVavevOdMView::CreateMorphingSequence(TVavevOdVect* Source, TVavevOdVect* Target, int Steps)
{
  if (!Morphable(Source) || !Morphable(Target) || Source->ObjectsCount() != Target->ObjectsCount()) return;
  const int morphs = Steps >= 2 ? Steps - 1 : 0;
  if (morphs > INT_MAX - 2 - GetImageCount())
    throw EListError(
        FormatMsg("CreateMorphingSequence: %d steps would make more images than a list holds", Steps));
  // The handlers that each append runs may change or free both vector views: everything needed
  // of them is copied first.
  const std::vector<TIELine> sourceLines = ObjectLines(Source), targetLines = ObjectLines(Target);
  const int lineCount = static_cast<int>(sourceLines.size());
  TIEBitmap sourceImage, targetImage;
  sourceImage.Assign(Source->GetIEBitmap());
  targetImage.Assign(Target->GetIEBitmap());

  AppendMorphImage(&sourceImage, 0, morphs + 2);
  // Frame i of the source's warp meets frame n - 1 - i of the target's: both show the lines at
  // (i + 1) / Steps of the way. The source's weight falls as the sequence goes.
  TVavevOdProc blender(nullptr);
  blender.SetAutoUndo(false);
  for (int i = 0; i < morphs; ++i) {
    std::unique_ptr<TIEBitmap> blend =
        IEFields_warpFrame(&sourceImage, sourceLines.data(), targetLines.data(), lineCount, i + 1, Steps);
    std::unique_ptr<TIEBitmap> other = IEFields_warpFrame(
        &targetImage, targetLines.data(), sourceLines.data(), lineCount, Steps - 1 - i, Steps);
    blender.SetAttachedIEBitmap(blend.get());
    blender.MergeIEBitmap(other.get(), Trunc(double(morphs - i) / morphs * 100));
    blender.SetAttachedIEBitmap(nullptr);
    AppendMorphImage(blend.get(), i + 1, morphs + 2);
  }
  AppendMorphImage(&targetImage, morphs + 1, morphs + 2);
  Update();
}

void TVavevOdMView::AppendMorphImage(TIEBitmap* Bitmap, int Done, int Total)
{
  const int before = GetImageCount();
  const uint64_t serial = FNextSerial + 1;
  AppendImage();
  TIEImageInfo* mine = ImageInfo(before);
  if (GetImageCount() != before + 1 || !mine || mine->Serial != serial) {
    // A handler of the insert changed the list: where the next image belongs is unknown. The
    // entry made here goes again if it is still there.
    for (int i = 0; i < GetImageCount(); ++i)
      if (Info(i).Serial == serial) {
        DeleteImage(i);
        break;
      }
    throw EInvalidOperation(FormatMsg("The view's list changed during the morphing sequence: %d of %d images "
                                      "were appended",
                                      Done, Total));
  }
  try {
    SetIEBitmapEx(before, Bitmap);
  } catch (...) {
    // A store that cannot take the image (a full disk) leaves no empty entry behind.
    if (ImageInfo(before) && Info(before).Serial == serial && !Info(before).StoreImage) DeleteImage(before);
    throw;
  }
}
