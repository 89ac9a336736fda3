/*
 * Shows the file picked in a file dialog as a single image or a strip of frames, with labels for
 * its size, colours, resolution and memory. SelectionChange is the main path: it checks the file,
 * then reads just the header or hands over to LoadMulti or LoadSingle, which fill a view and pass
 * the parameters to ShowIOParams. A load that cannot go on throws a TPaneRefusal, which
 * SelectionChange turns into a notice through Empty. The methods write what the dialog should
 * display into FState and announce it through Changed. Both views are made on first use, so code
 * that merely adjusts them tests the pointers first.
 */
#include "imaging/dialogs/iepreviewpane.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/iegifio.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/screen.h"

// Both globals are read when a view is built and again for each large preview window, so a change
// made later does not restyle pane views that already exist.
TIEBackgroundStyle iegPreviewImageBackgroundStyle = iebsChessboard;
TColor iegPreviewImageBackgroundColor = 0xFFFFFF;

namespace {
// A language written right to left reads the pane's facts in its own order: each line starts
// with a right-to-left mark (so every line takes that direction and the same alignment), and
// each run of numbers, units and Latin names is isolated left to right, so "859 byte", "2^48"
// or "(24 bit)" keep their order inside the sentence.
bool WrittenRightToLeft(TMsgLanguage Lang)
{
  // The one test of direction that ColorsText and ShowIOParams share, so their labels agree.
  return IEWrittenRightToLeft(Lang);
}
std::string Isolated(const std::string& Run, bool Rtl)
{
  // U+2066 opens a left-to-right isolate and U+2069 closes it. The two must stay paired, or the
  // isolate would run on into the rest of the line.
  return Rtl ? "\u2066" + Run + "\u2069" : Run;
}
std::string Line(const std::string& Text, bool Rtl)
{
  // An empty text stays empty instead of becoming a lone invisible mark, so a test for an empty
  // label still works.
  return Rtl && !Text.empty() ? "\u200f" + Text : Text;
}

constexpr TColor kWhite = 0xFFFFFF;
constexpr int kChessboardSize = 12;
// The most pixels a preview decodes in full: a header that promises more (a huge PNG) is not
// decoded, so a hostile or absurd file costs neither gigabytes nor minutes.
constexpr int64_t kMaxPreviewPixels = int64_t(1) << 27;

// Thrown where the pane gives a file up, with the reason it shows.
struct TPaneRefusal
{
  // SelectionChange catches it and passes it to Empty, which looks up the text in the dialog's
  // language.
  TIEPreviewPane::TNotice Notice;
};

// The pane's reasons in the languages of the dialogs, in the order of TIEPreviewPane::TNotice
// from pnUnreadable on.
struct TNoticeWords
{
  TMsgLanguage Language;
  // Index 0 belongs to pnUnreadable; NoticeText subtracts that value to get here. A new notice
  // needs a text at the matching place in each row and a larger array.
  const char* Text[4];
};
constexpr TNoticeWords kNoticeWords[] = {
    {msEnglish,
     {"The file cannot be read.", "Unknown image format.", "The file is damaged or incomplete.",
      "Too large to preview."}},
    {msItalian,
     {"Impossibile leggere il file.", "Formato immagine sconosciuto.", "Il file è danneggiato o incompleto.",
      "Troppo grande per l'anteprima."}},
    {msGerman,
     {"Die Datei kann nicht gelesen werden.", "Unbekanntes Bildformat.",
      "Die Datei ist beschädigt oder unvollständig.", "Zu groß für die Vorschau."}},
    {msSpanish,
     {"No se puede leer el archivo.", "Formato de imagen desconocido.",
      "El archivo está dañado o incompleto.", "Demasiado grande para la vista previa."}},
    {msFrench,
     {"Impossible de lire le fichier.", "Format d'image inconnu.", "Le fichier est endommagé ou incomplet.",
      "Trop grande pour l'aperçu."}},
    {msPortuguese,
     {"Não é possível ler o arquivo.", "Formato de imagem desconhecido.",
      "O arquivo está danificado ou incompleto.", "Grande demais para a visualização."}},
    {msGreek,
     {"Δεν είναι δυνατή η ανάγνωση του αρχείου.", "Άγνωστη μορφή εικόνας.",
      "Το αρχείο είναι κατεστραμμένο ή ελλιπές.", "Πολύ μεγάλη για προεπισκόπηση."}},
    {msRussian,
     {"Не удаётся прочитать файл.", "Неизвестный формат изображения.", "Файл повреждён или неполон.",
      "Слишком велико для просмотра."}},
    {msDutch,
     {"Het bestand kan niet worden gelezen.", "Onbekende afbeeldingsindeling.",
      "Het bestand is beschadigd of onvolledig.", "Te groot voor een voorbeeld."}},
    {msSwedish,
     {"Filen kan inte läsas.", "Okänt bildformat.", "Filen är skadad eller ofullständig.",
      "För stor för förhandsvisning."}},
    {msPolish,
     {"Nie można odczytać pliku.", "Nieznany format obrazu.", "Plik jest uszkodzony lub niekompletny.",
      "Za duży do podglądu."}},
    {msJapanese,
     {"ファイルを読み込めません。", "不明な画像形式です。", "ファイルが破損しているか不完全です。",
      "大きすぎてプレビューできません。"}},
    {msCzech,
     {"Soubor nelze přečíst.", "Neznámý formát obrázku.", "Soubor je poškozený nebo neúplný.",
      "Příliš velký pro náhled."}},
    {msFinnish,
     {"Tiedostoa ei voi lukea.", "Tuntematon kuvamuoto.", "Tiedosto on vioittunut tai vajaa.",
      "Liian suuri esikatseltavaksi."}},
    {msFarsi,
     {"خواندن پرونده ممکن نیست.", "قالب تصویر ناشناخته است.", "پرونده آسیب دیده یا ناقص است.",
      "برای پیش‌نمایش بیش از حد بزرگ است."}},
    {msChinese, {"无法读取文件。", "未知的图像格式。", "文件已损坏或不完整。", "图像太大，无法预览。"}},
    {msChineseTraditional,
     {"無法讀取檔案。", "未知的影像格式。", "檔案已損毀或不完整。", "影像太大，無法預覽。"}},
};

// The file's parameters without its pixels. A format its content does not name (WBMP) is read
// by its extension, as a load falls back to.
void ReadHeader(TVavevOdIO& IO, const std::string& Name)
{
  IO.ParamsFromFile(Name);
  // The second attempt is for content that was read but not recognised; a read that set Aborting
  // is left as it is. The result stays in IO.Params(), where a FILETYPE of 0 tells the caller that
  // neither way gave a format.
  if (!IO.Aborting && IO.Params()->FILETYPE == 0) {
    if (const TIEFileFormatInfo* f = IEFileFormatGetInfo2(ExtractFileExtLower(Name))) {
      IO.ParamsFromFileFormat(Name, f->FileType);
    }
  }
}

bool FormatReadable(int32_t Id)
{
  // Being registered is not enough: an entry may have no reader, or have IEUnavailableRead in its
  // place. IsMultiFrame asks this before it counts GIF frames, and LoadMulti before it starts a
  // GIF playing.
  const TIEFileFormatInfo* f = IEFileFormatGetInfo(Id);
  return f != nullptr && f->ReadFunction != nullptr && f->ReadFunction != IEUnavailableRead;
}

} // namespace

TIEPreviewPane::TIEPreviewPane(TOpenVavevOdDialog& Dialog) : FDialog(Dialog)
{
  // The captions keep the order of ZoomItems, because ZoomIndex is later used as an index into
  // that table.
  for (const auto& item : ZoomItems()) {
    FState.ZoomItems.push_back(item.first);
  }
}

// The views go first: their events point back into the pane.
TIEPreviewPane::~TIEPreviewPane()
{
  // The handlers capture this pane, so they are detached before the views are destroyed; an event
  // raised during destruction then has nothing to call.
  if (FMView) {
    FMView->OnImageSelect = nullptr;
    FMView->OnAllDisplayed = nullptr;
    FMView->OnIOProgress = nullptr;
  }
  if (FView) {
    FView->OnDblClick = nullptr;
    FView->SetOnProgress(nullptr);
  }
  FMView.reset();
  FView.reset();
  // Released last: it is the parent of views made after it, and its OnResize reads both view
  // pointers.
  FPanel.reset();
}

const std::vector<std::pair<std::string, int32_t>>& TIEPreviewPane::ZoomItems()
{
  // Each entry pairs a caption with its percentage, where 0 means fit to the view. The table is
  // built once and lives to the end of the program, so the returned reference stays valid.
  static const std::vector<std::pair<std::string, int32_t>> items = {
      {"Fit", 0},    {"25%", 25},   {"50%", 50},   {"75%", 75},   {"100%", 100}, {"125%", 125},
      {"150%", 150}, {"175%", 175}, {"200%", 200}, {"300%", 300}, {"400%", 400}};
  return items;
}

TCustomControl* TIEPreviewPane::ViewsPanel()
{
  if (!FPanel) {
    FPanel = std::make_unique<TCustomControl>(nullptr);
    FPanel->SetBounds(0, 0, 133, 139);
    // Both views take the whole panel and lie over each other; LoadSingle and LoadMulti decide by
    // Show and Hide which one is seen. Either pointer may still be null when a resize arrives.
    FPanel->OnResize = [this](TObject*) {
      for (TWinControl* v :
           {static_cast<TWinControl*>(FView.get()), static_cast<TWinControl*>(FMView.get())}) {
        if (v != nullptr) {
          v->SetBounds(0, 0, FPanel->Width(), FPanel->Height());
        }
      }
    };
    // Called after FPanel is set, since a view takes its parent and size from the panel at the
    // moment it is made.
    View();
    MView();
  }
  return FPanel.get();
}

TVavevOdView* TIEPreviewPane::View()
{
  if (!FView) {
    FView = std::make_unique<TVavevOdView>(nullptr);
    // Without a panel the view gets the panel's own starting size, so it can also be used alone.
    FView->SetBounds(0, 0, FPanel ? FPanel->Width() : 133, FPanel ? FPanel->Height() : 139);
    if (FPanel) {
      FView->SetParent(FPanel.get());
    }
    FView->SetBackGround(kWhite);
    FView->SetBackgroundStyle(iegPreviewImageBackgroundStyle);
    FView->SetBorderStyle(bsSingle);
    // A preview zoomed past the pane is dragged to show the rest.
    FView->SetMouseInteract({miScroll});
    FView->SetCenter(true);
    FView->SetZoomFilter(FZoomFilter);
    FView->DelayZoomFilter = false;
    FView->SetEnableAlphaChannel(true);
    FView->SetChessboardStyle(kChessboardSize, bsSolid);
    FView->OnDblClick = [this](TObject*) { PreviewClick(); };
    FView->SetOnProgress([this](TObject*, int per) { Progress(per); });
    // A style given to SetBorderStyle before the view existed is applied now. It comes after the
    // defaults above because it replaces their background style and border.
    if (FBorderStyle) {
      ApplyBorderStyle();
    }
  }
  return FView.get();
}

TVavevOdMView* TIEPreviewPane::MView()
{
  if (!FMView) {
    FMView = std::make_unique<TVavevOdMView>(nullptr);
    FMView->SetBounds(0, 0, FPanel ? FPanel->Width() : 133, FPanel ? FPanel->Height() : 139);
    if (FPanel) {
      FMView->SetParent(FPanel.get());
    }
    FMView->SetBorderStyle(bsSingle);
    FMView->SetMouseInteract(mmiScroll | mmiSelect);
    FMView->SetScrollBars(ssHorizontal);
    FMView->SetKeyInteract(mkiMoveSelected);
    FMView->SetThumbWidth(100);
    FMView->SetThumbHeight(109);
    FMView->SetHorizBorder(4);
    FMView->SetVertBorder(4);
    FMView->SetBackGround(iegPreviewImageBackgroundColor);
    FMView->SetBackgroundStyle(iegPreviewImageBackgroundStyle);
    FMView->SetEnableAlphaChannel(true);
    FMView->SetFillThumbnail(false);
    FMView->SetStyle(iemsFlat);
    FMView->SetChessboardStyle(kChessboardSize, bsSolid);
    // Starts hidden, as the single view is the one shown until LoadMulti swaps them.
    FMView->Hide();
    FMView->OnImageSelect = [this](TObject*, int idx) { OnMViewSelect(idx); };
    FMView->OnAllDisplayed = [this](TObject*) { DoAllDisplayed(); };
    FMView->OnIOProgress = [this](TObject*, int per) { Progress(per); };
  }
  return FMView.get();
}

void TIEPreviewPane::Changed()
{
  // Having no listener is allowed. Callers finish a group of FState changes first, so that the
  // listener does not meet a half-updated state.
  if (OnChange) {
    OnChange();
  }
}

void TIEPreviewPane::DoShow()
{
  // Views not made yet are made with these settings when first needed.
  if (FDialog.PreviewEnabled()) {
    if (FView) {
      FView->SetBackGround(kWhite);
      FView->SetCenter(true);
    }
    if (FMView) {
      FMView->SetPlaying(false);
    }
    // Index 0 is "Fit". This sets the state alone; the view follows when SetZoom runs at the end
    // of the next previewed selection.
    FState.ZoomIndex = 0;
    FState.PlayButtonDown = false;
    FState.PlayButtonEnabled = false;
  }
  // Set even with the preview disabled, because the labels depend on ExtendedDialog and not on the
  // views.
  FState.LabelsVisible = FDialog.ExtendedDialog;
  Changed();
}

void TIEPreviewPane::DoClose()
{
  if (FMView) {
    // Playback stops before the frames it steps through are cleared. The views themselves are kept
    // for the next time the dialog is shown.
    FMView->SetPlaying(false);
    FMView->Clear();
  }
  if (FView) {
    FView->Blank();
  }
  FState.PlayButtonDown = false;
  Changed();
}

std::string TIEPreviewPane::NoticeText(TNotice Notice, TMsgLanguage Lang)
{
  // pnNone and values past pnTooLarge have no text. The check also keeps the subtraction below
  // within the four entries of a row.
  if (Notice == pnNone || Notice > pnTooLarge) return {};
  // msSystem is no row of the table, so it is first replaced by the language of the user's locale.
  if (Lang == msSystem) Lang = IELanguageOfLocale(IEUserLocaleName());
  const TNoticeWords* row = &kNoticeWords[0]; // English for msUser and what has no row
  for (const TNoticeWords& w : kNoticeWords)
    if (w.Language == Lang) row = &w;
  // For pnUnknownFormat the difference is 1, which picks the second text of the row.
  return row->Text[Notice - pnUnreadable];
}

void TIEPreviewPane::Empty(TNotice Notice)
{
  // pnNone gives an empty text, so a folder or an empty name clears the pane without stating a
  // reason. The caller has to call Changed afterwards.
  FState.Notice = NoticeText(Notice, FDialog.MsgLanguage);
  FState.InfoLabel1.clear();
  FState.InfoLabel2.clear();
  FState.PreviewButtonEnabled = false;
  FState.ZoomComboEnabled = false;
  if (FView) {
    FView->Blank();
  }
  FState.PicLabel1.clear();
  FState.PicLabel2.clear();
  FState.PicLabel3.clear();
  if (FMView) {
    FMView->SetPlaying(false);
    FMView->Clear();
  }
  FState.PlayButtonDown = false;
  FState.PlayButtonEnabled = false;
  // A load that throws skips the line in SelectionChange that hides the progress bar, so it is
  // hidden here too.
  FState.ProgressVisible = false;
}

bool TIEPreviewPane::IsMultiFrame(const std::string& Name, const std::string& Ext, int32_t Format) const
{
  // GIF and TIFF files are opened to count their frames, so a GIF with one frame goes to the
  // single view. AVI and DCX count as multi-frame by format alone, and the three video extensions
  // by name; Ext must therefore be in lower case.
  return Format == ioAVI || (Format == ioGIF && FormatReadable(ioGIF) && EnumGIFIm(Name) > 1) ||
         (Format == ioTIFF && EnumTIFFIm(Name) > 1) || Format == ioDCX || Ext == ".mpg" || Ext == ".mpeg" ||
         Ext == ".wmv";
}

bool TIEPreviewPane::SelectionChange(const std::string& Name)
{
  // Loading raises progress and change events whose handlers could select again. Such a nested
  // call returns false and leaves the running one undisturbed.
  if (FInSelectionChange) {
    return false;
  }
  FInSelectionChange = true;
  struct TGuard
  {
    // Clears the flag however the function is left, by exception too; a flag left set would block
    // later selections.
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FInSelectionChange};
  // A frame chosen among the last file's thumbnails is not this file's.
  FDialog.SelectedFrameIndex = 0;

  // Only a regular file we may read is looked into: a FIFO would block the dialog on open, a
  // device could be endless. A folder (or no name) is no file to speak of.
  std::error_code ec;
  // With an error_code the query reports trouble through ec instead of throwing, which matters
  // because it stands outside the try block. Links are followed, so a link to a regular file is
  // accepted.
  const auto status = std::filesystem::status(Name, ec);
  const bool isFile =
      !Name.empty() && !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
  bool valid = isFile && std::filesystem::is_regular_file(status) && ::access(Name.c_str(), R_OK) == 0;
  // A FIFO gives isFile true but valid false, and so the notice pnUnreadable. A folder or a
  // missing path gives isFile false and no notice.
  TNotice notice = isFile && !valid ? pnUnreadable : pnNone;
  FState.Notice.clear();
  if (valid) {
    try {
      // The file can vanish after the checks above; file_size then throws a filesystem_error,
      // which ends as pnUnreadable below.
      FFileSize = static_cast<int64_t>(std::filesystem::file_size(Name));
      // With the preview switched off the header alone is read, for the labels. An unknown format
      // then sets a notice but still returns true, since the file itself can be read.
      if (!FState.PreviewChecked) {
        TVavevOdIO* io = View()->GetVavevOdIO();
        ReadHeader(*io, Name);
        FFrameCount = 1;
        ShowIOParams(io->Params()->FILETYPE != 0 ? io->Params() : nullptr);
        if (io->Params()->FILETYPE == 0) FState.Notice = NoticeText(pnUnknownFormat, FDialog.MsgLanguage);
      } else {
        // The old picture goes before the new file is opened, so it is not seen beside the new
        // file's progress.
        View()->SetBackGround(kWhite);
        View()->Blank();
        // An empty thumbnail view is left as it is: clearing one costs its store's files.
        if (FMView) {
          FMView->SetBackGround(kWhite);
          FMView->SetPlaying(false);
          if (FMView->GetImageCount() > 0) {
            FMView->Clear();
          }
        }
        FState.PlayButtonDown = false;
        const std::string ext = ExtractFileExtLower(Name);
        const int32_t fmt = FindFileFormat(Name, false);
        if (IsMultiFrame(Name, ext, fmt) && FDialog.ShowAllFrames) {
          LoadMulti(Name, ext);
        } else {
          LoadSingle(Name, fmt);
        }
        FState.ProgressVisible = false;
        // Applied after the load, so that a zoom chosen earlier also holds for the new image.
        SetZoom();
      }
    } catch (const TPaneRefusal& r) {
      valid = false;
      notice = r.Notice;
    } catch (const std::filesystem::filesystem_error&) {
      valid = false;
      notice = pnUnreadable;
    } catch (...) {
      // Whatever else a reader throws is put down to the file's content, so a failing decoder does
      // not take the dialog down with it.
      valid = false;
      notice = pnDamaged;
    }
  }
  if (!valid) {
    Empty(notice);
  }
  // Reached on success and failure alike, so the listener gets the final state in either case.
  Changed();
  return valid;
}

void TIEPreviewPane::LoadMulti(const std::string& Name, const std::string& Ext)
{
  TVavevOdMView* mv = MView();
  // PlayClick enlarges the thumbnails to fill the view and removes their borders, so the strip's
  // sizes are set again for each file.
  mv->SetThumbWidth(100);
  mv->SetThumbHeight(109);
  mv->SetHorizBorder(4);
  mv->SetVertBorder(4);
  FState.PlayButtonEnabled = true;
  FState.ZoomComboEnabled = false;
  FState.MultiViewVisible = true;
  FState.SingleViewVisible = false;
  View()->Hide();
  mv->Show();
  FState.ProgressPosition = 0;
  FState.ProgressVisible = true;
  // Announced before the load starts, so the strip and the progress bar can appear while it runs.
  Changed();
  TVavevOdMIO* mio = mv->GetVavevOdMIO();
  mio->AutoAdjustDPI = FDialog.AutoAdjustDPI;
  mio->FilteredAdjustDPI = FDialog.FilteredAdjustDPI;
  mv->LoadFromFileOnDemand(Name);
  FFrameCount = mio->GetParamsCount();
  if (FFrameCount == 0) {
    throw TPaneRefusal{pnDamaged};
  }
  // The frames load as they are painted: the first frame's header is read now, so the labels
  // are right before any thumbnail is.
  TIOParamsVals* first = mio->GetParams(0);
  if (first->FILETYPE == 0 || first->WIDTH <= 0 || first->HEIGHT <= 0) {
    // A separate reader with its own bitmap does this, so neither view's image is touched; the
    // bitmap is dropped at the end of the block.
    TVavevOdIO io(nullptr);
    TIEBitmap frame;
    io.SetAttachedIEBitmap(&frame);
    io.Params()->SetImageIndex(0);
    const int32_t format = FindFileFormat(Name, false);
    if (format == ioAVI && io.OpenAVIFile(Name) > 0) {
      // A video's header says nothing of its frames: the first one is read.
      io.LoadFromAVI(0);
      // The result of the read is kept across the close and joined with the state after it, so a
      // failure at either step rejects these parameters below.
      const bool failed = io.Aborting;
      io.CloseAVIFile();
      io.Aborting = failed || io.Aborting;
      io.Params()->FILETYPE = ioAVI;
    } else if ((format == ioAVI || format == ioUnknown) && io.OpenMediaFile(Name) > 0) {
      // Other videos (MPEG, WMV, an AVI the AVI reader does not decode) through the media engine.
      io.LoadFromMediaFile(0);
      const bool failed = io.Aborting;
      io.CloseMediaFile();
      io.Aborting = failed || io.Aborting;
      // A type that the media engine did set is kept. Without one ioAVI is filled in, because a
      // type of 0 would fail the test below.
      if (io.Params()->FILETYPE == 0) {
        io.Params()->FILETYPE = ioAVI;
      }
    } else {
      io.ParamsFromFile(Name);
    }
    if (io.Params()->FILETYPE != 0 && !io.Aborting) {
      // Written into the component's own record for frame 0, so selecting that frame again later
      // shows the same facts.
      first->Assign(io.Params());
    }
  }
  mv->SelectSeek(iskFirst);
  FState.PreviewButtonEnabled = true;
  ShowIOParams(first);
  // AlwaysAnimate governs the .avi names; a readable .gif starts playing without it.
  if ((FDialog.AlwaysAnimate && Ext == ".avi") || (Ext == ".gif" && FormatReadable(ioGIF))) {
    PlayClick(true);
  }
}

void TIEPreviewPane::LoadSingle(const std::string& Name, int32_t Format)
{
  TVavevOdView* v = View();
  FState.PlayButtonEnabled = false;
  FState.ZoomComboEnabled = true;
  FState.SingleViewVisible = true;
  FState.MultiViewVisible = false;
  if (FMView) {
    FMView->Hide();
  }
  v->Show();
  FState.ProgressPosition = 0;
  FState.ProgressVisible = true;
  Changed();
  TVavevOdIO* io = v->GetVavevOdIO();
  // Points at the reader's own parameters, so ReadHeader and the load below change what p shows.
  TIOParamsVals* p = io->Params();
  // The header first: a size no preview should decode is refused before any pixel is. JPEG
  // (decoded at the view's scale, and refusing frames its data cannot fill) and camera RAW
  // (thumbnail or half size) are decoded small by their readers and skip this second read.
  if (Format != ioJPEG && Format != ioRAW) {
    ReadHeader(*io, Name);
    if (io->Aborting || p->FILETYPE == 0) {
      // Neither the content nor the extension names a format, or the format's header is broken.
      throw TPaneRefusal{Format == ioUnknown && IEFileFormatGetInfo2(ExtractFileExtLower(Name)) == nullptr
                             ? pnUnknownFormat
                             : pnDamaged};
    }
    if (p->WIDTH <= 0 || p->HEIGHT <= 0) {
      throw TPaneRefusal{pnDamaged};
    }
    // The product is formed in 64 bits: 60000 x 60000 is 3600000000, too much for a 32-bit int.
    // The limit is 134217728 pixels, so 12000 x 10000 passes and 12000 x 12000 is refused.
    if (int64_t(p->WIDTH) * p->HEIGHT > kMaxPreviewPixels) {
      throw TPaneRefusal{pnTooLarge};
    }
  }
  // From here the two fields carry the wanted size to the reader instead of the file's size. They
  // must be set after the header checks above, which need the real values.
  p->WIDTH = v->Width();
  p->HEIGHT = v->Height();
  p->JPEG_SCALE = ioJPEG_AUTOCALC;
  p->RAW_HALFSIZE = true;
  p->SetRAW_GetExifThumbnail(true);
  p->SetJPEG_GetExifThumbnail(true);
  io->AutoAdjustDPI = FDialog.AutoAdjustDPI;
  io->FilteredAdjustDPI = FDialog.FilteredAdjustDPI;
  // The format found from the file picks the reader directly; the automatic load is left for files
  // whose format was not recognised.
  if (Format != ioUnknown) {
    io->LoadFromFileFormat(Name, Format);
  } else {
    io->LoadFromFileAuto(Name);
  }
  if (io->Aborting || p->FILETYPE == 0) {
    throw TPaneRefusal{pnDamaged};
  }
  // Switches on the type the load reported, since Format may still be ioUnknown. The count goes
  // into the size label, although this view shows a single frame.
  switch (p->FILETYPE) {
  case ioAVI:
    FFrameCount = p->AVI_FrameCount;
    break;
  case ioGIF:
    FFrameCount = EnumGIFIm(Name);
    break;
  case ioTIFF:
    FFrameCount = EnumTIFFIm(Name);
    break;
  case ioICO:
    FFrameCount = EnumICOIm(Name);
    break;
  case ioDCX:
    FFrameCount = EnumDCXIm(Name);
    break;
  default:
    FFrameCount = 1;
  }
  ShowIOParams(p);
  FState.PreviewButtonEnabled = true;
  FState.ZoomComboEnabled = true;
}

std::string TIEPreviewPane::SizeText(int64_t Bytes)
{
  // Whole kilobytes, rounded down: 1023 gives "1023 byte" and 1536 gives "1 KB".
  return Bytes >= 1024 ? std::to_string(Bytes / 1024) + " KB" : std::to_string(Bytes) + " byte";
}

int64_t TIEPreviewPane::ImageMemory(int64_t Width, int64_t Height, int32_t SamplesPerPixel,
                                    int32_t BitsPerSample)
{
  // Counts the image as a bitmap of 1 or 24 bits a pixel, so 8-bit grey is counted as 24 too. For
  // 100 x 50 in colour a row takes 300 bytes and the whole 15000, shown as "14 KB".
  const int64_t b = SamplesPerPixel == 1 && BitsPerSample == 1 ? 1 : 24;
  return Height * DIBRowBytes(Width, b);
}

std::string TIEPreviewPane::ColorsText(int32_t SamplesPerPixel, int32_t BitsPerSample, TMsgLanguage Lang)
{
  const int64_t bits = int64_t(SamplesPerPixel) * BitsPerSample;
  std::string colours;
  // The fourth channel adds no colours: 4 x 8 shows 16777216, as 3 x 8 does through the shift
  // below, but is followed by "(32 bit)".
  if (SamplesPerPixel == 4 && BitsPerSample == 8) {
    colours = "16777216";
  } else if (SamplesPerPixel == 3 && BitsPerSample == 16) {
    colours = "2^48";
  } else if (bits >= 0 && bits < 63) {
    colours = std::to_string(int64_t(1) << bits);
  } else {
    // From 63 bits on the count no longer fits a signed 64-bit integer, so it is written as a
    // power: 4 x 16 gives "2^64".
    colours = "2^";
    colours += std::to_string(bits);
  }
  const bool rtl = WrittenRightToLeft(Lang);
  return Line(Isolated(colours, rtl) + " " + iemsg(IEMSG_COLORS, Lang) + " " +
                  Isolated('(' + std::to_string(bits) + " bit)", rtl),
              rtl);
}

void TIEPreviewPane::ShowIOParams(const TIOParamsVals* Params)
{
  // Null clears the five labels. Otherwise FFrameCount and FFileSize must already belong to this
  // file, because both go into the texts.
  if (Params == nullptr) {
    FState.PicLabel1.clear();
    FState.PicLabel3.clear();
    FState.PicLabel2.clear();
    FState.InfoLabel2.clear();
    FState.InfoLabel1.clear();
    Changed();
    return;
  }
  const TMsgLanguage lang = FDialog.MsgLanguage;
  const bool rtl = WrittenRightToLeft(lang);
  const bool jpeg = Params->FILETYPE == ioJPEG;
  // A JPEG may have been decoded at a reduced scale, so its size comes from the fields that keep
  // the original dimensions. The memory figure below then also describes the full image.
  const int64_t w = jpeg ? Params->JPEG_ORIGINALWIDTH : Params->WIDTH;
  const int64_t h = jpeg ? Params->JPEG_ORIGINALHEIGHT : Params->HEIGHT;
  std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixel";
  if (FFrameCount > 1) {
    size += " , " + std::to_string(FFrameCount) + " frames";
  }
  FState.PicLabel1 = Line(Isolated(size, rtl), rtl);
  FState.PicLabel3 =
      Line(Isolated(std::to_string(Params->DPIX) + " x " + std::to_string(Params->DPIY) + " dpi", rtl), rtl);
  FState.PicLabel2 = ColorsText(Params->SAMPLESPERPIXEL, Params->BITSPERSAMPLE, lang);
  const int64_t memory = ImageMemory(w, h, Params->SAMPLESPERPIXEL, Params->BITSPERSAMPLE);
  FState.InfoLabel2 = Line(iemsg(IEMSG_FILE, lang) + ": " + Isolated(SizeText(FFileSize), rtl) + "   " +
                               iemsg(IEMSG_MEM, lang) + ": " + Isolated(SizeText(memory), rtl),
                           rtl);
  FState.InfoLabel1 = Line(Isolated(Params->GetFileTypeStr(), rtl), rtl);
  Changed();
}

void TIEPreviewPane::ZoomComboChange(int32_t Index)
{
  // An index outside the table, such as -1 for no choice, leaves the zoom as it was.
  if (Index < 0 || static_cast<size_t>(Index) >= ZoomItems().size()) {
    return;
  }
  FState.ZoomIndex = Index;
  SetZoom();
  Changed();
}

void TIEPreviewPane::SetZoom()
{
  if (!FView || FState.ZoomIndex < 0 || static_cast<size_t>(FState.ZoomIndex) >= ZoomItems().size()) {
    return;
  }
  // Index 3 gives 75 and a fixed zoom; index 0 gives 0 and turns AutoFit on. AutoFit goes off
  // before a fixed zoom is set, as the two exclude each other.
  const int32_t p = ZoomItems()[static_cast<size_t>(FState.ZoomIndex)].second;
  if (p > 0) {
    FView->AutoFit = false;
    FView->SetZoom(p);
  } else {
    FView->AutoFit = true;
    FView->Update();
  }
}

void TIEPreviewPane::PlayClick(bool Down)
{
  FState.PlayButtonDown = Down;
  TVavevOdMView* mv = MView();
  mv->SetPlaying(Down);
  FState.PreviewButtonEnabled = !Down;
  // Asks the view instead of Down, so the thumbnails grow only if playback really began. A frame
  // then fills the view less an edge on both sides: 133 wide with gEdgeX at 2 gives 129. The lower
  // bound of 1 keeps a tiny view from yielding zero or less.
  if (mv->Playing()) {
    mv->SetThumbWidth(std::max(1, mv->Width() - 2 * gEdgeX));
    mv->SetThumbHeight(std::max(1, mv->Height() - 2 * gEdgeY));
    mv->SetHorizBorder(0);
    mv->SetVertBorder(0);
  }
  Changed();
}

void TIEPreviewPane::PreviewClick()
{
  TIEBitmap* image = nullptr;
  // Stays -1 for the single view, whose bitmap is not borrowed and needs no release.
  int frame = -1;
  if (FState.SingleViewVisible && FView) {
    image = FView->GetIEBitmap();
  } else if (FState.MultiViewVisible && FMView && FMView->SelectedItem() >= 0) {
    frame = FMView->SelectedItem();
    image = FMView->GetTIEBitmap(frame);
  }
  if (image == nullptr) {
    return;
  }
  TForm form(nullptr);
  form.SetName("PreviewForm");
  form.SetCaption(FDialog.GetFileName());
  form.SetBorderStyle(bsToolWindow);
  // Lets the form see keys before the focused view does, so that Escape (27) closes the window.
  form.KeyPreview = true;
  form.SetPosition(poScreenCenter);
  form.OnKeyPress = [&form](TObject*, char& Key) {
    if (Key == 27) {
      form.Close();
    }
  };
  // Owned by the form, which frees it; there must be no delete here.
  auto* view = new TVavevOdView(&form);
  view->SetName("VavevOdView");
  view->SetParent(&form);
  view->SetMouseInteract({miZoom, miScroll});
  view->SetBackGround(iegPreviewImageBackgroundColor);
  view->SetBackgroundStyle(iegPreviewImageBackgroundStyle);
  view->SetEnableAlphaChannel(true);
  view->SetCenter(true);
  view->SetScrollBars(ssBoth);
  // The window works on its own copy, so the borrowed thumbnail can be released right below,
  // before the window opens.
  view->GetIEBitmap()->Assign(image);
  if (frame >= 0) {
    FMView->ReleaseBitmap(frame);
  }
  view->Update();
  // At least 100 pixels, at most the screen, else the image's own size.
  const TScreenMetrics screen = GetScreenMetrics();
  const int w = view->GetIEBitmap()->GetWidth(), h = view->GetIEBitmap()->GetHeight();
  // An image 40 wide gets 100, one 640 wide keeps 640, and one 3000 wide on a 1920 screen gets
  // 1920 and scroll bars.
  form.SetClientWidth(w <= 100 ? 100 : std::min(w, screen.Width));
  form.SetClientHeight(h <= 100 ? 100 : std::min(h, screen.Height));
  view->SetBounds(0, 0, form.ClientWidth(), form.ClientHeight());
  form.OnResize = [view, &form](TObject*) { view->SetBounds(0, 0, form.ClientWidth(), form.ClientHeight()); };
  // A handler takes the place of the modal display. The form is a local object, so the handler
  // must not keep the reference after it returns.
  if (OnLargePreview) {
    OnLargePreview(form);
  } else if (!NobodyCanAnswerDialogs()) {
    form.ShowModal();
  }
}

void TIEPreviewPane::DoCheckPreview(bool Checked)
{
  // Checking the box just records the choice; the image is loaded by the next SelectionChange.
  // Unchecking clears the labels and views at once.
  FState.PreviewChecked = Checked;
  if (Checked) {
    Changed();
    return;
  }
  ShowIOParams(nullptr);
  if (FView) {
    FView->Blank();
    FView->SetBackGround(kWhite);
    FView->SetZoom(100);
  }
  if (FMView) {
    FMView->SetPlaying(false);
    FMView->Clear();
    FMView->SetBackGround(kWhite);
    FMView->Hide();
  }
  FState.MultiViewVisible = false;
  FState.PlayButtonDown = false;
  FState.PreviewButtonEnabled = false;
  FState.ZoomComboEnabled = false;
  Changed();
}

void TIEPreviewPane::OnMViewSelect(int32_t Index)
{
  // No selection (-1) is stored as frame 0, so the dialog's index is not negative; the labels are
  // cleared in that case.
  FDialog.SelectedFrameIndex = std::max(0, Index);
  if (!FMView) {
    return;
  }
  TVavevOdMIO* mio = FMView->GetVavevOdMIO();
  if (Index < mio->GetParamsCount()) {
    ShowIOParams(Index < 0 ? nullptr : mio->GetParams(Index));
  }
}

void TIEPreviewPane::DoAllDisplayed()
{
  // Frames are loaded on demand, so a record may have been filled in since its frame was selected.
  // The selected frame's labels are therefore written again.
  if (FMView && FMView->SelectedItem() >= 0 &&
      FMView->SelectedItem() < FMView->GetVavevOdMIO()->GetParamsCount()) {
    ShowIOParams(FMView->GetVavevOdMIO()->GetParams(FMView->SelectedItem()));
  }
}

void TIEPreviewPane::Progress(int32_t Percent)
{
  // Keeps the bar within its range if a reader reports less than 0 or more than 100.
  FState.ProgressPosition = std::clamp(Percent, 0, 100);
  Changed();
}

void TIEPreviewPane::SetPreviewCheckVisible(bool Value)
{
  FState.PreviewCheckVisible = Value;
}

void TIEPreviewPane::SetPlayButtonVisible(bool Value)
{
  FState.PlayButtonVisible = Value;
}

void TIEPreviewPane::SetZoomFilter(TResampleFilter Value)
{
  // Remembered as well as applied, because View() reads it when the view is made later.
  FZoomFilter = Value;
  if (FView) {
    FView->SetZoomFilter(Value);
  }
}

void TIEPreviewPane::SetBorderStyle(uint8_t Style)
{
  // Kept for View(), which applies it if the view does not exist yet.
  FBorderStyle = Style;
  if (FView) {
    ApplyBorderStyle();
  }
}

void TIEPreviewPane::ApplyBorderStyle()
{
  TVavevOdView* v = FView.get();
  // Needs both a stored style and an existing view; View() and SetBorderStyle check this before
  // calling.
  switch (*FBorderStyle) {
  case iepsCropped:
    v->SetBackgroundStyle(iebsCropped);
    v->SetBorderStyle(bsNone);
    break;
  case iepsCropShadow:
    v->SetBackgroundStyle(iebsCropShadow);
    v->SetBorderStyle(bsNone);
    break;
  default:
    // Other values get a plain background with a single border, in place of the style the view was
    // built with.
    v->SetBackgroundStyle(iebsSolid);
    v->SetBorderStyle(bsSingle);
  }
}
