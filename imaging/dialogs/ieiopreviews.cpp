/*
 * Lets a user tune the encoding parameters of JPEG, TIFF, GIF, BMP, PCX, PNG, TGA and JPEG 2000
 * and see the resulting size and picture. ResetParameters copies the caller's record
 * (TargetParams) into the working copy W, and ApplyParameters writes W to the controls in C.
 * ControlChanged passes a user's edit to a handler that stores it in W, and applyAct encodes the
 * source with W. WriteBack copies the active page's values to the record on OK or Apply.
 * HandlersEnabled is off while code fills the controls, so those writes are not taken for edits.
 * applyAct does nothing until a source is attached and FormActivate has run.
 */
#include "imaging/dialogs/ieiopreviews.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iestreamhelpers.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {
// Describes one dialog page: the name of its tab control, the tab's text, the format flag that
// makes it visible, and the dialog style it belongs to.
struct TPageInfo
{
  const char* Name;
  const char* Caption;
  TPreviewParam Element;
  int Mode; // 0 normal, 1 simplified, 2 both
};
// Indexed directly by TIOPreviewsPage, so the rows must keep the order of that enum. JPEG, TIFF
// and GIF have one page for the normal dialog and one for the simplified one; the other formats
// use a single page for both.
constexpr TPageInfo kPages[iopPageCount] = {
    {"TabSheetJPEG1", "JPEG", ppJPEG, 0},       {"TabSheetJPEG2", "JPEG", ppJPEG, 1},
    {"TabSheetTIFF1", "TIFF", ppTIFF, 0},       {"TabSheetTIFF2", "TIFF", ppTIFF, 1},
    {"TabSheetGIF1", "GIF", ppGIF, 0},          {"TabSheetGIF2", "GIF", ppGIF, 1},
    {"TabSheetBMP1", "BMP", ppBMP, 2},          {"TabSheetPCX1", "PCX", ppPCX, 2},
    {"TabSheetPNG1", "PNG", ppPNG, 2},          {"TabSheetTGA1", "TGA", ppTGA, 2},
    {"TabSheetJ20001", "JPEG2000", ppJ2000, 2},
};

bool Has(TPreviewParams Set, TPreviewParam P)
{
  return (Set & PreviewSet(P)) != 0;
}

// A number typed into an edit: its integer value, or Default for anything else.
int32_t IntOf(const std::string& Text, int32_t Default)
{
  return StrToIntDef(Text, Default);
}

std::string Bytes(int64_t N)
{
  return std::to_string(N) + " bytes";
}

// Colour items of the TIFF page: "B/W", "16", "256", "65536", "16M".
constexpr int kTiffBits[5][2] = {{1, 1}, {4, 1}, {8, 1}, {16, 1}, {8, 3}};

// Gives the item of the three-entry lists "B/W", "256", "16M". A one-sample record of more than 1
// bit opens on "256", so 4 bits by 1 sample gives 1, and other sample counts give 2.
int PngTgaColors(int32_t Bits, int32_t Samples)
{
  return Samples == 1 ? (Bits == 1 ? 0 : 1) : 2;
}

// The JPEG 2000 rate in thousandths as the page shows it (0 to 1000); a record's rate outside
// 0..1, or not a number, shows at the nearest end instead of overflowing.
int RateThousandths(double Rate)
{
  // The negated test also catches a value that is not a number, since its comparisons are false:
  // it then fails Rate < 0 as well and shows as 1000, while -0.5 shows as 0. A normal rate of 0.05
  // goes on to the next line and shows as 50.
  if (!(Rate >= 0)) return Rate < 0 ? 0 : 1000;
  return Rate >= 1 ? 1000 : Round(Rate * 1000);
}
} // namespace

const char* IOPreviewsPageName(TIOPreviewsPage Page)
{
  // The bound check keeps iopPageCount itself, or a larger value, from indexing past the table.
  return Page < iopPageCount ? kPages[Page].Name : "";
}

// 32-bit, 16-bit grey and 2-bit records have no item of their own: they open on the nearest
// list entry that keeps their colours ("16M"), never on "B/W".
int IOPreviewsBmpColors(int32_t Bits, int32_t Samples, int Current)
{
  if (Samples == 1) {
    if (Bits == 1) return 0;
    if (Bits == 4) return 1;
    if (Bits == 8) return 2;
    if (Bits == 2 || Bits == 16) return 3;
    // A depth that no test matches keeps the item the caller already had, rather than forcing a
    // choice.
    return Current;
  }
  if (Samples == 3 && (Bits == 5 || Bits == 8)) return 3;
  if (Samples == 4) return 3;
  return Current;
}

// Works like the BMP version with the PCX list "B/W", "16", "256", "16M". Here a 2-bit record
// opens on "16", which can hold its four colours, and 16-bit grey opens on "16M".
int IOPreviewsPcxColors(int32_t Bits, int32_t Samples, int Current)
{
  if (Samples == 1) {
    if (Bits == 1) return 0;
    if (Bits == 2 || Bits == 4) return 1;
    if (Bits == 8) return 2;
    if (Bits == 16) return 3;
    return Current;
  }
  if (Samples == 3 || Samples == 4) return 3;
  return Current;
}

// Turns a list item back into a pixel depth, the reverse of the functions above. Pages outside the
// four handled here leave Bits and Samples untouched, so the caller must set them beforehand.
void IOPreviewsColorsBits(TIOPreviewsPage Page, int Item, int32_t& Bits, int32_t& Samples)
{
  switch (Page) {
  case iopBMP1:
  case iopPCX1: {
    static constexpr int t[5][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 3}};
    // A list with nothing selected reports -1 and counts as the first item; an index past the
    // table counts as the last. For example item 1 gives 4 bits by 1 sample.
    const int i = Item < 0 ? 0 : Item > 4 ? 4 : Item;
    Bits = t[i][0], Samples = t[i][1];
    return;
  }
  case iopPNG1:
  case iopTGA1: {
    static constexpr int t[3][2] = {{1, 1}, {8, 1}, {8, 3}};
    const int i = Item < 0 ? 0 : Item > 2 ? 2 : Item;
    Bits = t[i][0], Samples = t[i][1];
    return;
  }
  default:
    return;
  }
}

void IESetPreviewsViewFont(TFont* Font)
{
  Font->SetCharset(DEFAULT_CHARSET);
  Font->SetColor(clWindowText);
  // A negative height asks for the height of the characters themselves; a positive one would
  // include the internal leading.
  Font->SetHeight(-11);
  Font->SetName("MS Sans Serif");
  Font->SetStyle(0);
}

TfIOPreviews::TfIOPreviews(TComponent* AOwner)
    : TComponent(AOwner), FResult(std::make_unique<TIEBitmap>()),
      FSourceIO(std::make_unique<TVavevOdIO>(nullptr)), FResultIO(std::make_unique<TVavevOdIO>(nullptr))
{
  // What the result component decodes lands in FResult, the same bitmap that ResultFromSource
  // fills for the formats that are not decoded again.
  FResultIO->SetAttachedIEBitmap(FResult.get());
  FormCreate();
}

TfIOPreviews::~TfIOPreviews() = default;

// The bitmap is held by pointer and not copied here, so it must stay alive for as long as previews
// may run. With a null source, applyAct returns without doing anything.
void TfIOPreviews::AttachSource(TIEBitmap* Bitmap)
{
  FSource = Bitmap;
  FSourceIO->SetAttachedIEBitmap(Bitmap);
}

void TfIOPreviews::BlankResult()
{
  // A single white pixel: 0xFFFFFF is white whichever order the channels are read in.
  FResult->Allocate(1, 1, ie24RGB);
  FResult->Fill(0xFFFFFF);
}

void TfIOPreviews::FormCreate()
{
  Activated = false;
  DitherMethod = ieThreshold;
  IESetPreviewsViewFont(FSourceIO->PreviewFont());
  IESetPreviewsViewFont(FResultIO->PreviewFont());
  CancelCaption = "&Cancel";
  Caption = "Parameters preview";
  C["Button4"].Enabled = false;
  C["chkLockPreview"].Hint = "Automatically updates your preview with the changes you have selected";
  // The position of an item is its value: the handlers store ItemIndex, or a number worked out
  // from it, in W. Reordering or inserting items therefore changes what gets encoded. ComboBox2
  // and ComboBox16 are not listed because BuildPages fills them, their items depending on the LZW
  // codec.
  static const std::vector<std::pair<const char*, std::vector<std::string>>> lists = {
      {"ComboBox1", {"ISLOW", "IFAST", "FLOAT"}},
      {"ComboBox13", {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"}},
      {"ComboBox3",
       {"WHITEISZERO/Gray", "BLACKISZERO/Gray", "RGB", "RGBPALETTE", "TRANSPMASK", "CMYK", "YCBCR",
        "CIELAB"}},
      {"ComboBox4", {"B/W", "16", "256", "65536", "16M"}},
      {"ComboBox17", {"2", "16", "256", "16777216"}},
      {"ComboBox5", {"B/W", "4", "8", "16", "32", "64", "128", "256"}},
      {"ComboBox18", {"B/W", "4", "8", "16", "32", "64", "128", "256"}},
      {"ComboBox6", {"UNCOMPRESSED", "RLE"}},
      {"ComboBox7", {"B/W", "16", "256", "16M", "16M (32bit)"}},
      {"ComboBox8", {"UNCOMPRESSED", "RLE"}},
      {"ComboBox9", {"B/W", "16", "256", "16M"}},
      {"ComboBox10", {"B/W", "256", "16M"}},
      {"ComboBox11", {"None", "Sub", "Paeth"}},
      {"ComboBox12", {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"}},
      {"ComboBox14", {"B/W", "256", "16M"}},
      {"ComboBox15", {"GrayScale", "RGB", "YCbCr"}},
  };
  for (const auto& [name, items] : lists) {
    C[name].Items = items;
  }
  // Sizes show as dashes until ApplyParameters fills in the original size and applyAct the
  // compressed one.
  for (int p = 0; p < iopPageCount; ++p) {
    C[kPages[p].Name].Text = kPages[p].Caption;
    C[OriginalSizeLabel(TIOPreviewsPage(p))].Text = "---";
    for (const char* l : CompressedSizeLabels(TIOPreviewsPage(p)))
      C[l].Text = "---";
  }
  C["Label36"].Text = "1/100 s";
  C["Label16"].Text = "o&f";
  SetLanguage(msEnglish);
}

// Chooses which pages may be shown. TargetParams has to be set before the call for ppAUTO to have
// any effect, since the pages are looked up from its file type.
bool TfIOPreviews::SetPreviewParams(TPreviewParams Pages)
{
  ShownPages = Pages;
  if (Has(Pages, ppAUTO) && TargetParams != nullptr) {
    // The pages the record's format has by its built-in row (none for other formats).
    if (const TIEBuiltinFormat* row = IEBuiltinFormatOf(TargetParams->FILETYPE)) {
      // The format's pages are added to the set while the ppAUTO flag stays in it, which is what
      // the final comparison relies on.
      ShownPages |= row->DialogPage;
    }
  }
  // If ppAUTO is still alone in the set, the format brought no page with it and the result is
  // false: there is nothing to show.
  return ShownPages != PreviewSet(ppAUTO);
}

// Replaces every caption by the word for the language L. It touches texts and not list items, so
// selections and the values in W stay valid when the language changes.
void TfIOPreviews::SetLanguage(TMsgLanguage L)
{
  Language = L;
  const auto w = [L](TMsgLanguageWords Word) { return iemsg(Word, L); };
  const auto colon = [&](TMsgLanguageWords Word) { return w(Word) + ":"; };
  // Group box titles get a space on each side, which keeps the frame line from touching the text.
  const auto group = [&](TMsgLanguageWords Word) { return " " + w(Word) + " "; };
  Caption = w(IEMSG_PARAMETERSPREVIEW);
  C["Label1"].Text = colon(IEMSG_SOURCE);
  C["Label2"].Text = colon(IEMSG_RESULT);
  C["Button2"].Text = w(IEMSG_CANCEL);
  C["Button1"].Text = w(IEMSG_OK);
  C["Button3"].Text = w(IEMSG_PREVIEW);
  C["Button4"].Text = w(IEMSG_APPLY);
  C["chkLockPreview"].Text = w(IEMSG_LOCKPREVIEW);
  for (const char* n : {"Label3", "Label73", "Label67", "Label9", "Label77", "Label22", "Label83", "Label39",
                        "Label45", "Label50", "Label58"})
    C[n].Text = colon(IEMSG_ORIGINALSIZE);
  for (const char* n : {"Label24", "Label75", "Label69", "Label17", "Label79", "Label29", "Label85",
                        "Label41", "Label47", "Label52", "Label60"})
    C[n].Text = colon(IEMSG_COMPRESSEDSIZE);
  C["Label23"].Text = C["Label72"].Text = colon(IEMSG_QUALITY);
  C["Label26"].Text = colon(IEMSG_DCTMETHOD);
  C["Label27"].Text = colon(IEMSG_SMOOTHINGFACTOR);
  for (const char* n : {"Label57", "Label71", "Label7"})
    C[n].Text = colon(IEMSG_PHOTOMETRIC);
  C["CheckBox2"].Text = w(IEMSG_OPTIMALHUFFMAN);
  C["CheckBox3"].Text = w(IEMSG_PROGRESSIVE);
  for (const char* n : {"GroupBox5", "GroupBox2", "GroupBox3"})
    C[n].Text = group(IEMSG_ADVANCED);
  C["Label66"].Text = colon(IEMSG_RATE);
  for (const char* n : {"Label5", "Label81", "Label37", "Label43", "Label56", "CheckBox1"})
    C[n].Text = colon(IEMSG_COMPRESSION);
  C["Label6"].Text = C["Label20"].Text = colon(IEMSG_IMAGEINDEX);
  C["GroupBox1"].Text = group(IEMSG_SCANNDEDDOCUMENTINFO);
  C["Label12"].Text = C["Label64"].Text = colon(IEMSG_NAME);
  C["Label13"].Text = C["Label65"].Text = colon(IEMSG_DESCRIPTION);
  C["Label14"].Text = colon(IEMSG_PAGENAME);
  C["Label15"].Text = colon(IEMSG_PAGENUMBER);
  C["Label16"].Text = w(IEMSG_OF);
  C["Label8"].Text = colon(IEMSG_HORIZPOSITIONINCH);
  C["Label10"].Text = colon(IEMSG_VERTPOSITIONINCH);
  for (const char* n :
       {"Label19", "Label82", "Label21", "Label87", "Label38", "Label44", "Label49", "Label62"})
    C[n].Text = colon(IEMSG_COLORS);
  C["CheckBox4"].Text = colon(IEMSG_TRANSPARENT);
  C["Label34"].Text = colon(IEMSG_TRANSPARENTCOLOR);
  C["CheckBox5"].Text = colon(IEMSG_INTERLACED);
  C["CheckBox6"].Text = w(IEMSG_INTERLACED);
  for (const char* n : {"Label35", "Label54", "Label63"})
    C[n].Text = colon(IEMSG_BACKGROUND);
  C["Label31"].Text = colon(IEMSG_HORIZPOSITION);
  C["Label32"].Text = colon(IEMSG_VERTPOSITION);
  C["Label33"].Text = colon(IEMSG_DELAYTIME);
  C["Label55"].Text = colon(IEMSG_FILTER);
  CancelCaption = "&" + w(IEMSG_CANCEL);
}

// Tells whether an LZW compressor is installed, read afresh on each call. BuildPages, CompToCombo
// and ComboToComp all depend on the answer, so it must not change while the lists are in use, or
// items 5 to 7 would stand for other codecs than their texts say.
bool TfIOPreviews::HasTIFFLZW() const
{
  return DefTIFF_LZWCOMPFUNC != nullptr;
}

// Finds the list item of a compression. The four fax codes have the same number as their items;
// the later ones move by one with LZW present. JPEG, for example, is item 6 with LZW in the list
// and item 5 without.
int TfIOPreviews::CompToCombo(TIOTIFFCompression Comp) const
{
  const bool lzw = HasTIFFLZW();
  switch (Comp) {
  case ioTIFF_CCITT1D:
  case ioTIFF_G3FAX1D:
  case ioTIFF_G3FAX2D:
  case ioTIFF_G4FAX:
    return int(Comp);
  case ioTIFF_LZW:
    return lzw ? 5 : 6;
  case ioTIFF_JPEG:
    return lzw ? 6 : 5;
  case ioTIFF_PACKBITS:
    return lzw ? 7 : 6;
  default:
    return 0;
  }
}

// Reads the same list the other way. Any index outside it, including -1 for no selection, means
// uncompressed. Keep it in step with the order in which BuildPages adds the items.
TIOTIFFCompression TfIOPreviews::ComboToComp(int Item) const
{
  if (Item >= 1 && Item <= 4) return static_cast<TIOTIFFCompression>(Item);
  if (HasTIFFLZW()) {
    if (Item == 5) return ioTIFF_LZW;
    if (Item == 6) return ioTIFF_JPEG;
    if (Item == 7) return ioTIFF_PACKBITS;
  } else {
    if (Item == 5) return ioTIFF_JPEG;
    if (Item == 6) return ioTIFF_PACKBITS;
  }
  return ioTIFF_UNCOMPRESSED;
}

const char* TfIOPreviews::OriginalSizeLabel(TIOPreviewsPage Page)
{
  // Indexed by page, so the names must follow the order of TIOPreviewsPage.
  static constexpr const char* n[iopPageCount] = {"Label4",  "Label74", "Label11", "Label78",
                                                  "Label28", "Label84", "Label40", "Label46",
                                                  "Label51", "Label59", "Label68"};
  return Page < iopPageCount ? n[Page] : "";
}

// Formats with a normal and a simplified page return the labels of both, so one preview run
// updates the size on either page.
std::vector<const char*> TfIOPreviews::CompressedSizeLabels(TIOPreviewsPage Page)
{
  switch (Page) {
  case iopJPEG1:
  case iopJPEG2:
    return {"Label25", "Label76"};
  case iopTIFF1:
  case iopTIFF2:
    return {"Label18", "Label80"};
  case iopGIF1:
  case iopGIF2:
    return {"Label30", "Label86"};
  case iopBMP1:
    return {"Label42"};
  case iopPCX1:
    return {"Label48"};
  case iopPNG1:
    return {"Label53"};
  case iopTGA1:
    return {"Label61"};
  case iopJ20001:
    return {"Label70"};
  default:
    return {};
  }
}

// Shows the tabs that fit the dialog style and ShownPages, picks the page to open and fills the
// two TIFF compression lists. It must run before ApplyParameters, which works on ActivePage and
// selects items in those lists.
void TfIOPreviews::BuildPages()
{
  PageControlVisible = false;
  for (int p = 0; p < iopPageCount; ++p)
    C[kPages[p].Name].Visible = false;
  TIEFileFormatInfo* info = TargetParams ? IEFileFormatGetInfo(TargetParams->FILETYPE) : nullptr;
  bool any = false;
  for (int p = 0; p < iopPageCount; ++p) {
    const TPageInfo& pg = kPages[p];
    // Skips the pages of the other dialog style, which the loop above has already hidden. Mode 2
    // passes in both styles.
    if (pg.Mode != 2 && pg.Mode != (SimplifiedDialog ? 1 : 0)) continue;
    TIEDlgCtl& tab = C[pg.Name];
    tab.Visible = Has(ShownPages, ppALL) || Has(ShownPages, pg.Element);
    if (tab.Visible && !any) {
      ActivePage = static_cast<TIOPreviewsPage>(p), any = true; // some page is always active
    }
    // A visible page that matches the record's own format takes over from the first visible one.
    // With all pages shown and a PNG record, the dialog thus opens on the PNG page and not on
    // JPEG.
    if (info != nullptr && (info->DialogPage & PreviewSet(pg.Element)) != 0 && tab.Visible) {
      ActivePage = static_cast<TIOPreviewsPage>(p);
    }
  }
  // The simplified style moves the size labels of the shared pages and hides their background,
  // name, description and colour space controls.
  if (SimplifiedDialog) {
    for (const char* n : {"Label39", "Label41", "Label45", "Label47", "Label50", "Label52", "Label58",
                          "Label60", "Label67", "Label69"})
      C[n].Top = 61;
    for (const char* n : {"Label40", "Label42", "Label46", "Label48", "Label51", "Label53", "Label59",
                          "Label61", "Label68", "Label70"})
      C[n].Top = 77;
    // The position scales with the screen's resolution: at 96 pixels per inch it comes to 302.
    C["chkLockPreview"].Top = static_cast<int>(std::trunc(ScreenPPI * 3.1458333333333333));
    for (const char* n : {"Label54", "Panel1", "GroupBox3", "Label63", "Panel5", "Label64", "Edit13",
                          "Label65", "Edit14", "Label71", "ComboBox15"})
      C[n].Visible = false;
  }
  // The order here is what CompToCombo and ComboToComp count on: LZW, when present, sits at index
  // 5 and pushes JPEG and PACKBITS to 6 and 7.
  std::vector<std::string> comp = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX"};
  if (HasTIFFLZW()) comp.push_back("LZW");
  comp.insert(comp.end(), {"JPEG", "PACKBITS"});
  C["ComboBox2"].Items = comp;
  C["ComboBox16"].Items = comp;
}

// Prepares the dialog for showing. The pages are built first, because loading the parameters needs
// an active page and filled lists.
void TfIOPreviews::FormActivate()
{
  if (Activated) return; // once per showing
  HandlersEnabled = true;
  C["chkLockPreview"].Checked = DefaultLockPreview;
  C["Button3"].Enabled = !DefaultLockPreview;
  BuildPages();
  PageControlVisible = true;
  ResetParameters();
  ApplyParameters();
  PageControl1Change();
  // Set only now: PageControl1Change calls applyAct when the preview is locked, and applyAct
  // returns at once while Activated is false. The source is thus encoded once on opening, by the
  // call below, and that happens whether or not the preview is locked.
  Activated = true;
  applyAct();
}

// Handlers stay off from here until PageControl1Change, so nothing the switch does to the controls
// counts as an edit.
void TfIOPreviews::PageControl1Changing()
{
  HandlersEnabled = false;
}

// Switches page from code. Hidden pages, the current page and out-of-range values are ignored.
// ActivePage must change between the two calls, since PageControl1Change loads whichever page is
// active by then.
void TfIOPreviews::ChangePage(TIOPreviewsPage Page)
{
  if (Page >= iopPageCount || !PageTab(Page).Visible || Page == ActivePage) return;
  PageControl1Changing();
  ActivePage = Page;
  PageControl1Change();
}

// Reloads W from the record, so edits on the page just left are dropped unless Apply had already
// written them back. With no record, W keeps its values.
void TfIOPreviews::PageControl1Change()
{
  HandlersEnabled = true;
  ResetParameters();
  ApplyParameters();
  if (Locked()) applyAct();
  // The page now shows what the record holds, so there is nothing to apply yet.
  C["Button4"].Enabled = false;
}

// Loads the working copy for all formats at once, not just the active page. The record itself is
// not modified, which is what allows Cancel to leave it as it was.
void TfIOPreviews::ResetParameters()
{
  if (TargetParams == nullptr) return;
  const TIOParamsVals& P = *TargetParams;
  W.FJpegQuality = P.JPEG_QUALITY;
  W.FJpegColorSpace = P.JPEG_COLORSPACE;
  // A method beyond the last one in the list is not taken over; W keeps the value it had.
  if (P.JPEG_DCTMETHOD <= ioJPEG_FLOAT) W.FJpegDctMethod = P.JPEG_DCTMETHOD;
  W.FJpegOptimalHuffman = P.JPEG_OPTIMALHUFFMAN;
  W.FJpegSmooth = P.JPEG_SMOOTH;
  W.FJpegProgressive = P.JPEG_PROGRESSIVE;
  W.FJ2000Rate = P.J2000_RATE;
  W.FJ2000ColorSpace = P.J2000_COLORSPACE;
  W.FTiffLzwDecompress = P.TIFF_LZWDecompFunc;
  W.FTiffLzwCompress = P.TIFF_LZWCompFunc;
  W.FTiffCompression = P.TIFF_COMPRESSION;
  W.FTiffImageIndex = P.TIFF_IMAGEINDEX;
  W.FTiffPhotometric = P.TIFF_PHOTOMETINTEPRET;
  W.FTiffXPos = P.TIFF_XPOS, W.FTiffYPos = P.TIFF_YPOS;
  W.FTiffDocumentName = P.TIFF_DOCUMENTNAME;
  W.FTiffImageDescription = P.TIFF_IMAGEDESCRIPTION;
  W.FTiffPageName = P.TIFF_PAGENAME;
  W.FTiffPageNumber = P.TIFF_PAGENUMBER, W.FTiffPageCount = P.TIFF_PAGECOUNT;
  W.FTiffBitsPerSample = P.BITSPERSAMPLE, W.FTiffSamplesPerPixel = P.SAMPLESPERPIXEL;
  W.FGifImageIndex = P.GIF_IMAGEINDEX, W.FGifXPos = P.GIF_XPOS, W.FGifYPos = P.GIF_YPOS;
  W.FGifDelayTime = P.GIF_DELAYTIME;
  W.FGifTransparent = P.GIF_TRANSPARENT;
  W.FGifTranspColor = P.GIF_TRANSPCOLOR;
  W.FGifInterlaced = P.GIF_INTERLACED;
  W.FGifBackground = P.GIF_BACKGROUND;
  // The list offers 2 to 256 colours: a record of another depth opens on the nearest item.
  W.FGifBitsPerSample = P.BITSPERSAMPLE < 1 ? 1 : P.BITSPERSAMPLE > 8 ? 8 : P.BITSPERSAMPLE;
  W.FBmpCompression = P.BMP_COMPRESSION;
  // The current item is passed in as the fallback for depths the list cannot express. The PCX line
  // below does the same.
  W.FBmpColors = IOPreviewsBmpColors(P.BITSPERSAMPLE, P.SAMPLESPERPIXEL, W.FBmpColors);
  W.FPcxCompression = P.PCX_COMPRESSION;
  W.FPcxColors = IOPreviewsPcxColors(P.BITSPERSAMPLE, P.SAMPLESPERPIXEL, W.FPcxColors);
  W.FPngColors = PngTgaColors(P.BITSPERSAMPLE, P.SAMPLESPERPIXEL);
  W.FPngInterlaced = P.PNG_INTERLACED;
  W.FPngBackground = P.PNG_BACKGROUND;
  W.FPngFilter = P.PNG_FILTER;
  W.FPngCompression = P.PNG_COMPRESSION;
  W.FTgaColors = PngTgaColors(P.BITSPERSAMPLE, P.SAMPLESPERPIXEL);
  W.FTgaBackground = P.TGA_BACKGROUND;
  W.FTgaCompressed = P.TGA_COMPRESSED;
  W.FTgaImageName = P.TGA_IMAGENAME;
  W.FTgaDescriptor = P.TGA_DESCRIPTOR;
}

// Writes W to the controls of the active page only. Handlers are off meanwhile, since a handler
// reads its whole page and would store a half-filled one back into W.
void TfIOPreviews::ApplyParameters()
{
  HandlersEnabled = false;
  if (FSource != nullptr) {
    // Widened before multiplying: rows of 60,000 bytes times 50,000 lines make 3,000,000,000
    // bytes, more than 32 bits hold with a sign.
    C[OriginalSizeLabel(ActivePage)].Text = Bytes(int64_t(FSource->GetRowLen()) * FSource->GetHeight());
  }
  const auto s = [](int32_t v) { return std::to_string(v); };
  switch (ActivePage) {
  case iopJPEG1:
    C["Edit22"].Text = s(W.FJpegQuality);
    C["TrackBar13"].Position = std::clamp(W.FJpegQuality, 0, 100);
    C["ComboBox13"].ItemIndex = W.FJpegColorSpace;
    C["ComboBox1"].ItemIndex = W.FJpegDctMethod;
    C["CheckBox2"].Checked = W.FJpegOptimalHuffman;
    C["CheckBox3"].Checked = W.FJpegProgressive;
    C["Edit23"].Text = s(W.FJpegSmooth);
    break;
  case iopJPEG2:
    C["Edit16"].Text = s(W.FJpegQuality);
    C["TrackBar2"].Position = std::clamp(W.FJpegQuality, 0, 100);
    break;
  case iopJ20001: {
    const int r = RateThousandths(W.FJ2000Rate);
    C["Edit15"].Text = s(r);
    C["TrackBar1"].Position = std::clamp(r, 0, 1000);
    C["ComboBox15"].ItemIndex = W.FJ2000ColorSpace;
    break;
  }
  case iopTIFF1: {
    TIEDlgCtl& colors = C["ComboBox4"];
    const int32_t b = W.FTiffBitsPerSample, sp = W.FTiffSamplesPerPixel;
    if (sp == 1) {
      if (b == 1)
        colors.ItemIndex = 0;
      else if (b >= 2 && b <= 4)
        colors.ItemIndex = 1;
      else if (b >= 5 && b <= 8)
        colors.ItemIndex = 2;
      else if (b == 16)
        colors.ItemIndex = 3;
    } else if (sp == 3 && b == 8) {
      colors.ItemIndex = 4;
    }
    C["ComboBox2"].ItemIndex = CompToCombo(W.FTiffCompression);
    C["Edit1"].Text = s(W.FTiffImageIndex);
    C["ComboBox3"].ItemIndex = W.FTiffPhotometric;
    const int ph = W.FTiffPhotometric;
    // The photometric has the last word over the item chosen from the depth. CMYK, YCbCr and
    // CIELAB exist here only as "16M", and a palette or RGB record that would open on "B/W" moves
    // to "16M".
    if (ph == ioTIFF_CMYK || ph == ioTIFF_YCBCR || ph == ioTIFF_CIELAB)
      colors.ItemIndex = 4;
    else if (ph <= 1)
      colors.ItemIndex = b == 1 ? 0 : 2;
    else if (colors.ItemIndex == 0)
      colors.ItemIndex = 4;
    C["Edit4"].Text = W.FTiffDocumentName;
    C["Edit5"].Text = W.FTiffImageDescription;
    C["Edit6"].Text = W.FTiffPageName;
    C["Edit7"].Text = s(W.FTiffPageNumber);
    C["Edit8"].Text = s(W.FTiffPageCount);
    C["Edit2"].Text = s(W.FTiffXPos);
    C["Edit3"].Text = s(W.FTiffYPos);
    break;
  }
  case iopTIFF2: {
    C["ComboBox16"].ItemIndex = CompToCombo(W.FTiffCompression);
    // This page has no photometric list, so the codec settles the depth, and W itself is
    // corrected, not just the display. Codes 1 to 4 are the fax codecs, which store 1 bit per
    // pixel; JPEG gets 8 bits by 3 samples.
    const int comp = W.FTiffCompression;
    if (comp >= 1 && comp <= 4)
      W.FTiffBitsPerSample = 1, W.FTiffSamplesPerPixel = 1;
    else if (comp == ioTIFF_JPEG)
      W.FTiffBitsPerSample = 8, W.FTiffSamplesPerPixel = 3;
    const int32_t b = W.FTiffBitsPerSample, sp = W.FTiffSamplesPerPixel;
    TIEDlgCtl& colors = C["ComboBox17"];
    if (sp == 1) {
      if (b == 1)
        colors.ItemIndex = 0;
      else if (b >= 2 && b <= 4)
        colors.ItemIndex = 1;
      else if (b >= 5 && b <= 8)
        colors.ItemIndex = 2;
    } else if (sp == 3 && b == 8) {
      colors.ItemIndex = 3;
    }
    break;
  }
  case iopGIF1:
    // Items count from 0 and bits from 1: 1 bit is item 0 ("B/W") and 8 bits is item 7 ("256").
    // ResetParameters has already brought the depth into 1 to 8.
    C["ComboBox5"].ItemIndex = W.FGifBitsPerSample - 1;
    C["Edit9"].Text = s(W.FGifImageIndex);
    C["CheckBox4"].Checked = W.FGifTransparent;
    // The transparent colour can be picked only while transparency is on; ComboBox5Click keeps
    // this up as the box is toggled.
    C["Label34"].Enabled = C["Panel3"].Enabled = W.FGifTransparent;
    C["Panel3"].Color = TRGB2TColor(W.FGifTranspColor);
    C["CheckBox5"].Checked = W.FGifInterlaced;
    C["Edit10"].Text = s(W.FGifXPos);
    C["Edit11"].Text = s(W.FGifYPos);
    C["Edit12"].Text = s(W.FGifDelayTime);
    C["Panel4"].Color = TRGB2TColor(W.FGifBackground);
    break;
  case iopGIF2:
    C["ComboBox18"].ItemIndex = W.FGifBitsPerSample - 1;
    break;
  case iopBMP1:
    C["ComboBox6"].ItemIndex = W.FBmpCompression;
    C["ComboBox7"].ItemIndex = W.FBmpColors;
    break;
  case iopPCX1:
    C["ComboBox8"].ItemIndex = W.FPcxCompression;
    C["ComboBox9"].ItemIndex = W.FPcxColors;
    break;
  case iopPNG1:
    C["ComboBox10"].ItemIndex = W.FPngColors;
    C["CheckBox6"].Checked = W.FPngInterlaced;
    C["Panel1"].Color = TRGB2TColor(W.FPngBackground);
    C["ComboBox11"].ItemIndex = W.FPngFilter;
    C["ComboBox12"].ItemIndex = W.FPngCompression;
    break;
  case iopTGA1:
    C["ComboBox14"].ItemIndex = W.FTgaColors;
    C["Panel5"].Color = TRGB2TColor(W.FTgaBackground);
    C["CheckBox1"].Checked = W.FTgaCompressed;
    C["Edit13"].Text = W.FTgaImageName;
    C["Edit14"].Text = W.FTgaDescriptor;
    break;
  default:
    break;
  }
  HandlersEnabled = true;
}

// Common end of the JPEG and JPEG 2000 handlers. With the preview locked the source is encoded
// again right away; otherwise the change waits for the Preview button.
void TfIOPreviews::Changed(bool Preview)
{
  if (Preview && Locked()) {
    applyAct();
  }
  EnableApply();
}

// ---- JPEG ----

void TfIOPreviews::TrackBar13Change()
{
  if (!HandlersEnabled) return;
  const int32_t s = IntOf(C["Edit23"].Text, 0);
  const int q = C["TrackBar13"].Position, cs = C["ComboBox13"].ItemIndex, dct = C["ComboBox1"].ItemIndex;
  const bool huff = C["CheckBox2"].Checked, prog = C["CheckBox3"].Checked;
  if (q == W.FJpegQuality && cs == W.FJpegColorSpace && dct == W.FJpegDctMethod &&
      huff == W.FJpegOptimalHuffman && prog == W.FJpegProgressive && s == W.FJpegSmooth)
    return;
  W.FJpegQuality = q;
  // An index outside the list, such as -1 for no selection, leaves the stored colour space alone
  // instead of being cast to an invalid enum value.
  if (cs >= 0 && cs <= ioJPEG_YCbCrK) W.FJpegColorSpace = static_cast<TIOJPEGColorspace>(cs);
  W.FJpegDctMethod = dct;
  W.FJpegOptimalHuffman = huff;
  W.FJpegProgressive = prog;
  W.FJpegSmooth = s;
  const bool was = HandlersEnabled;
  HandlersEnabled = false; // the echo is not a user's edit
  C["Edit22"].Text = std::to_string(q);
  HandlersEnabled = was;
  Changed(true);
}

// Handles the typed quality and smoothing. Text that is not a number counts as quality 50 and
// smoothing 0. The quality goes through the slider, limited to 0 to 100, and TrackBar13Change then
// stores both values: typing 150 over a quality of 80 stores 100 and puts "100" back in the edit.
void TfIOPreviews::Edit22Change()
{
  if (!HandlersEnabled) return;
  const int32_t q = IntOf(C["Edit22"].Text, 50), s = IntOf(C["Edit23"].Text, 0);
  if (q != W.FJpegQuality || s != W.FJpegSmooth) {
    C["TrackBar13"].Position = std::clamp(q, 0, 100);
    TrackBar13Change();
  }
  EnableApply();
}

// Does for the simplified page what TrackBar13Change does for the full one. Both pages share
// W.FJpegQuality.
void TfIOPreviews::TrackBar2Change()
{
  if (!HandlersEnabled) return;
  const int q = C["TrackBar2"].Position;
  if (q == W.FJpegQuality) return;
  W.FJpegQuality = q;
  const bool was = HandlersEnabled;
  HandlersEnabled = false;
  C["Edit16"].Text = std::to_string(q);
  HandlersEnabled = was;
  Changed(true);
}

// Typed quality for the simplified page, passed through the slider so that storing, echo and
// preview happen in one place.
void TfIOPreviews::Edit16Change()
{
  if (!HandlersEnabled) return;
  const int32_t q = IntOf(C["Edit16"].Text, 50);
  if (q != W.FJpegQuality) {
    C["TrackBar2"].Position = std::clamp(q, 0, 100);
    TrackBar2Change();
  }
  EnableApply();
}

// ---- JPEG 2000 ----

void TfIOPreviews::TrackBar1Change()
{
  if (!HandlersEnabled) return;
  const int pos = C["TrackBar1"].Position, cs = C["ComboBox15"].ItemIndex;
  // Compared in thousandths, as shown, so an untouched slider does not round the record's rate. A
  // rate of 0.0123 shows as 12; with the slider still at 12, W keeps 0.0123 rather than 0.012.
  if (pos == RateThousandths(W.FJ2000Rate) && cs == W.FJ2000ColorSpace) return;
  W.FJ2000Rate = pos / 1000.0;
  W.FJ2000ColorSpace = cs;
  const bool was = HandlersEnabled;
  HandlersEnabled = false;
  C["Edit15"].Text = std::to_string(RateThousandths(W.FJ2000Rate));
  HandlersEnabled = was;
  Changed(true);
}

void TfIOPreviews::Edit15Change()
{
  if (!HandlersEnabled) return;
  // Text that is not a number counts as 1000, a rate of 1.
  const int32_t v = IntOf(C["Edit15"].Text, 1000);
  if (v / 1000.0 != W.FJ2000Rate) {
    // Values outside 0 to 1000 stop at the slider's ends, and TrackBar1Change turns the position
    // into the stored rate: typing 250 gives 0.25.
    C["TrackBar1"].Position = std::clamp(static_cast<int>(std::trunc(v / 1000.0 * 1000)), 0, 1000);
    TrackBar1Change();
  }
  EnableApply();
}

// ---- TIFF ----

void TfIOPreviews::ComboBox2Click(const std::string& Sender)
{
  if (!HandlersEnabled) return;
  TIEDlgCtl& photo = C["ComboBox3"];
  TIEDlgCtl& colors = C["ComboBox4"];
  if (Sender == "ComboBox3") {
    const int p = photo.ItemIndex;
    if (p == 0 || p == 1) {
      // Both grey photometrics accept black and white; any other colour count becomes 256.
      if (colors.ItemIndex != 0) colors.ItemIndex = 2;
    } else if (p == 2 || (p >= 5 && p <= 7)) {
      colors.ItemIndex = 4;
    } else if (p == 3) {
      colors.ItemIndex = 2;
    }
  } else if (Sender == "ComboBox4") {
    const int c = colors.ItemIndex;
    // Black and white cannot go with RGB or anything later in the list, so it falls back to
    // BLACKISZERO. 16 colours always mean a palette, and 256 colours mean one unless the
    // photometric is grey or already a palette.
    if (c == 0 && photo.ItemIndex > 1)
      photo.ItemIndex = 1;
    else if (c == 1)
      photo.ItemIndex = 3;
    else if (c == 2 && (photo.ItemIndex == 2 || photo.ItemIndex > 3))
      photo.ItemIndex = 3;
  }
  const TIOTIFFCompression comp = ComboToComp(C["ComboBox2"].ItemIndex);
  const int p = photo.ItemIndex < 0 ? 0 : photo.ItemIndex > 7 ? 7 : photo.ItemIndex;
  int32_t bits = 8, samples = 3;
  // The colour list has no entry with four channels, so CMYK sets its own depth whatever item is
  // selected. With no colour selected, the 8 bits by 3 samples set above stand.
  if (p == ioTIFF_CMYK) {
    bits = 8, samples = 4;
  } else if (colors.ItemIndex >= 0 && colors.ItemIndex <= 4) {
    bits = kTiffBits[colors.ItemIndex][0], samples = kTiffBits[colors.ItemIndex][1];
  }
  // Only these four values affect the preview, so the source is encoded again when one of them
  // changed. The positions, page numbers and texts below are stored without a run, so typing in
  // them stays quick.
  if (comp != W.FTiffCompression || p != W.FTiffPhotometric || bits != W.FTiffBitsPerSample ||
      samples != W.FTiffSamplesPerPixel) {
    W.FTiffCompression = comp;
    W.FTiffPhotometric = static_cast<TIOTIFFPhotometInterpret>(p);
    W.FTiffBitsPerSample = bits, W.FTiffSamplesPerPixel = samples;
    if (Locked()) applyAct();
  }
  W.FTiffImageIndex = IntOf(C["Edit1"].Text, 0);
  W.FTiffXPos = IntOf(C["Edit2"].Text, 0);
  W.FTiffYPos = IntOf(C["Edit3"].Text, 0);
  W.FTiffPageNumber = IntOf(C["Edit7"].Text, 0);
  W.FTiffPageCount = IntOf(C["Edit8"].Text, 0);
  W.FTiffDocumentName = C["Edit4"].Text;
  W.FTiffImageDescription = C["Edit5"].Text;
  W.FTiffPageName = C["Edit6"].Text;
  EnableApply();
}

// Handles the simplified TIFF page, where compression and colours adjust each other and the
// photometric follows. The choice just made by the user wins. It works on local copies and stores
// them in W together at the end.
void TfIOPreviews::ComboBox16Change(const std::string& Sender)
{
  if (!HandlersEnabled) return;
  TIOTIFFCompression comp = W.FTiffCompression;
  TIOTIFFPhotometInterpret photo = W.FTiffPhotometric;
  int32_t bits = W.FTiffBitsPerSample, samples = W.FTiffSamplesPerPixel;
  TIEDlgCtl& compList = C["ComboBox16"];
  TIEDlgCtl& colors = C["ComboBox17"];
  if (Sender == "ComboBox16") {
    comp = ComboToComp(compList.ItemIndex);
    // The fax codecs handle black and white only, so choosing one also sets the colours to 1 bit.
    if (comp >= ioTIFF_CCITT1D && comp <= ioTIFF_G4FAX) {
      colors.ItemIndex = 0, bits = 1, samples = 1, photo = ioTIFF_BLACKISZERO;
    } else if (comp == ioTIFF_JPEG) {
      colors.ItemIndex = 3, bits = 8, samples = 3, photo = ioTIFF_YCBCR;
    }
  } else if (Sender == "ComboBox17") {
    static constexpr int t[4][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};
    if (colors.ItemIndex >= 0 && colors.ItemIndex <= 3)
      bits = t[colors.ItemIndex][0], samples = t[colors.ItemIndex][1];
    // The reverse case: asking for more than 1 bit while a fax codec is selected drops the codec.
    // Going from G4FAX to "256", for example, gives 8 bits by 1 sample, uncompressed.
    const bool fax = comp >= ioTIFF_CCITT1D && comp <= ioTIFF_G4FAX;
    if (bits > 1 && (comp == ioTIFF_UNCOMPRESSED || fax)) {
      comp = ioTIFF_UNCOMPRESSED, compList.ItemIndex = 0;
    }
    if (comp == ioTIFF_JPEG && bits != 8 && samples != 3) {
      comp = ioTIFF_UNCOMPRESSED, compList.ItemIndex = 0;
    }
    if (bits == 16 && samples == 1) photo = ioTIFF_BLACKISZERO;
  }
  if (comp != W.FTiffCompression || photo != W.FTiffPhotometric || bits != W.FTiffBitsPerSample ||
      samples != W.FTiffSamplesPerPixel) {
    W.FTiffCompression = comp, W.FTiffPhotometric = photo;
    W.FTiffBitsPerSample = bits, W.FTiffSamplesPerPixel = samples;
    if (Locked()) applyAct();
  }
  EnableApply();
}

// ---- GIF ----

void TfIOPreviews::ComboBox5Click()
{
  if (!HandlersEnabled) return;
  // No selection (-1) counts as the first item, so the depth stays within 1 to 8, as PaletteSwatch
  // and the list need.
  const int32_t b = std::clamp(C["ComboBox5"].ItemIndex, 0, 7) + 1;
  const bool i = C["CheckBox5"].Checked;
  if (b != W.FGifBitsPerSample || i != W.FGifInterlaced) {
    W.FGifBitsPerSample = b, W.FGifInterlaced = i;
    if (Locked()) applyAct();
  }
  W.FGifImageIndex = IntOf(C["Edit9"].Text, 0);
  W.FGifXPos = IntOf(C["Edit10"].Text, 0);
  W.FGifYPos = IntOf(C["Edit11"].Text, 0);
  W.FGifDelayTime = IntOf(C["Edit12"].Text, 0);
  W.FGifTransparent = C["CheckBox4"].Checked;
  C["Label34"].Enabled = C["Panel3"].Enabled = W.FGifTransparent;
  W.FGifInterlaced = i;
  EnableApply();
}

// The simplified GIF page edits the depth alone, in the same field of W as the full page.
void TfIOPreviews::ComboBox18Change()
{
  if (!HandlersEnabled) return;
  const int32_t b = std::clamp(C["ComboBox18"].ItemIndex, 0, 7) + 1;
  if (b != W.FGifBitsPerSample) {
    W.FGifBitsPerSample = b;
    if (Locked()) applyAct();
  }
  EnableApply();
}

// The palette picker shows the result's map, never more entries than the map holds.
void TfIOPreviews::PaletteSwatch(const char* Panel, TRGB& Field, bool GifCount, bool ColorDialogFallback)
{
  TIOParamsVals* rp = FResultIO->Params();
  // The GIF panels pick from the palette made by a preview run. If there is none yet, as when the
  // preview is not locked, one is run now.
  if (GifCount && rp->COLORMAPCOUNT == 0) applyAct();
  TIEDlgCtl& swatch = C[Panel];
  // Takes the smaller of the declared count and the entries really held, so the picker cannot read
  // past the map.
  const int mapCount = std::min<int>(rp->COLORMAPCOUNT, static_cast<int>(rp->ColorMap.size()));
  if (mapCount > 0) {
    // For GIF the count comes from the chosen depth, 4 bits giving 16 entries; for the other
    // formats it comes from the result's own pixel format.
    int n = GifCount ? (1 << std::clamp(W.FGifBitsPerSample, 1, 8))
                     : _GetNumCol(rp->BITSPERSAMPLE, rp->SAMPLESPERPIXEL);
    if (n <= 0 || n > mapCount) n = mapCount;
    TRGB picked{};
    if (Host && Host->PickFromPalette(rp->ColorMap, n, CancelCaption, picked)) {
      swatch.Color = TRGB2TColor(picked);
    }
  } else if (ColorDialogFallback) {
    TColor c = swatch.Color;
    if (Host && Host->PickColor(c)) swatch.Color = c;
  }
  // Read back from the swatch in every case. After a cancelled pick the swatch still has its
  // former colour, so the field keeps its value.
  Field = TColor2TRGB(swatch.Color);
  EnableApply();
}

void TfIOPreviews::Panel3Click()
{
  if (HandlersEnabled) PaletteSwatch("Panel3", W.FGifTranspColor, true, false);
}
void TfIOPreviews::Panel4Click()
{
  if (HandlersEnabled) PaletteSwatch("Panel4", W.FGifBackground, true, false);
}
// PNG and TGA may be true colour and then have no map, so their background falls back to the
// general colour dialog. The GIF panels above have no such fallback.
void TfIOPreviews::Panel1Click()
{
  if (HandlersEnabled) PaletteSwatch("Panel1", W.FPngBackground, false, true);
}
void TfIOPreviews::Panel5Click()
{
  if (HandlersEnabled) PaletteSwatch("Panel5", W.FTgaBackground, false, true);
}

// ---- BMP, PCX, PNG, TGA ----

void TfIOPreviews::ComboBox6Change()
{
  if (!HandlersEnabled) return;
  const int colors = C["ComboBox7"].ItemIndex, comp = C["ComboBox6"].ItemIndex;
  if (colors != W.FBmpColors || comp != W.FBmpCompression) {
    W.FBmpColors = std::clamp(colors, 0, 4);
    W.FBmpCompression = comp != 0 ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
    if (Locked()) applyAct();
  }
  EnableApply();
}

// The PCX page works like the BMP page, with four colour items instead of five.
void TfIOPreviews::ComboBox8Change()
{
  if (!HandlersEnabled) return;
  const int colors = C["ComboBox9"].ItemIndex, comp = C["ComboBox8"].ItemIndex;
  if (colors != W.FPcxColors || comp != W.FPcxCompression) {
    W.FPcxColors = std::clamp(colors, 0, 3);
    W.FPcxCompression = comp != 0 ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
    if (Locked()) applyAct();
  }
  EnableApply();
}

// Stores the PNG page's choices. The filter is limited to the three listed ones, and the
// compression to 0 to 9, which matches the list from "None" to "Max".
void TfIOPreviews::ComboBox10Change()
{
  if (!HandlersEnabled) return;
  const int colors = C["ComboBox10"].ItemIndex, filter = C["ComboBox11"].ItemIndex,
            comp = C["ComboBox12"].ItemIndex;
  const bool inter = C["CheckBox6"].Checked;
  if (colors != W.FPngColors || inter != W.FPngInterlaced || filter != W.FPngFilter ||
      comp != W.FPngCompression) {
    W.FPngColors = std::clamp(colors, 0, 2);
    W.FPngInterlaced = inter;
    W.FPngFilter = std::clamp(filter, 0, 2);
    W.FPngCompression = std::clamp(comp, 0, 9);
    if (Locked()) applyAct();
  }
  EnableApply();
}

// Colour count and compression of the TGA page may start a preview; the image name and descriptor
// are stored without one.
void TfIOPreviews::ComboBox14Click()
{
  if (!HandlersEnabled) return;
  const int colors = C["ComboBox14"].ItemIndex;
  const bool comp = C["CheckBox1"].Checked;
  if (colors != W.FTgaColors || comp != W.FTgaCompressed) {
    W.FTgaColors = std::clamp(colors, 0, 2);
    W.FTgaCompressed = comp;
    if (Locked()) applyAct();
  }
  W.FTgaImageName = C["Edit13"].Text;
  W.FTgaDescriptor = C["Edit14"].Text;
  EnableApply();
}

// The single entry point for user actions: finds the handler by the control's name. Controls of
// one page often share a handler, because it reads the whole page anyway. A new control needs an
// entry here, as a name that is not found is ignored.
void TfIOPreviews::ControlChanged(const std::string& N)
{
  static const std::map<std::string, void (TfIOPreviews::*)()> plain = {
      {"TrackBar13", &TfIOPreviews::TrackBar13Change},
      {"ComboBox13", &TfIOPreviews::TrackBar13Change},
      {"ComboBox1", &TfIOPreviews::TrackBar13Change},
      {"CheckBox2", &TfIOPreviews::TrackBar13Change},
      {"CheckBox3", &TfIOPreviews::TrackBar13Change},
      {"Edit22", &TfIOPreviews::Edit22Change},
      {"Edit23", &TfIOPreviews::Edit22Change},
      {"TrackBar2", &TfIOPreviews::TrackBar2Change},
      {"Edit16", &TfIOPreviews::Edit16Change},
      {"TrackBar1", &TfIOPreviews::TrackBar1Change},
      {"ComboBox15", &TfIOPreviews::TrackBar1Change},
      {"Edit15", &TfIOPreviews::Edit15Change},
      {"ComboBox5", &TfIOPreviews::ComboBox5Click},
      {"Edit9", &TfIOPreviews::ComboBox5Click},
      {"CheckBox4", &TfIOPreviews::ComboBox5Click},
      {"CheckBox5", &TfIOPreviews::ComboBox5Click},
      {"Edit10", &TfIOPreviews::ComboBox5Click},
      {"Edit11", &TfIOPreviews::ComboBox5Click},
      {"Edit12", &TfIOPreviews::ComboBox5Click},
      {"ComboBox18", &TfIOPreviews::ComboBox18Change},
      {"Panel3", &TfIOPreviews::Panel3Click},
      {"Panel4", &TfIOPreviews::Panel4Click},
      {"ComboBox6", &TfIOPreviews::ComboBox6Change},
      {"ComboBox7", &TfIOPreviews::ComboBox6Change},
      {"ComboBox8", &TfIOPreviews::ComboBox8Change},
      {"ComboBox9", &TfIOPreviews::ComboBox8Change},
      {"ComboBox10", &TfIOPreviews::ComboBox10Change},
      {"ComboBox11", &TfIOPreviews::ComboBox10Change},
      {"ComboBox12", &TfIOPreviews::ComboBox10Change},
      {"CheckBox6", &TfIOPreviews::ComboBox10Change},
      {"Panel1", &TfIOPreviews::Panel1Click},
      {"ComboBox14", &TfIOPreviews::ComboBox14Click},
      {"CheckBox1", &TfIOPreviews::ComboBox14Click},
      {"Edit13", &TfIOPreviews::ComboBox14Click},
      {"Edit14", &TfIOPreviews::ComboBox14Click},
      {"Panel5", &TfIOPreviews::Panel5Click},
      {"chkLockPreview", &TfIOPreviews::SpeedButton1Click},
      {"Button3", &TfIOPreviews::Button3Click},
      {"Button1", &TfIOPreviews::Button1Click},
      {"Button4", &TfIOPreviews::Button4Click},
  };
  if (auto it = plain.find(N); it != plain.end()) {
    (this->*(it->second))();
    return;
  }
  // The TIFF handlers need to know which control changed, to decide which list gives way, so they
  // are kept out of the table of handlers without arguments.
  static const char* const tiff1[] = {"ComboBox2", "ComboBox3", "ComboBox4", "Edit1", "Edit2", "Edit3",
                                      "Edit4",     "Edit5",     "Edit6",     "Edit7", "Edit8"};
  for (const char* t : tiff1) {
    if (N == t) return ComboBox2Click(N);
  }
  if (N == "ComboBox16" || N == "ComboBox17") ComboBox16Change(N);
}

// ---- preview run ----

void TfIOPreviews::VavevOd1Progress(int Percent)
{
  // In 64 bits: an offset at the end of its range saturates rather than overflowing.
  const int64_t position =
      static_cast<int64_t>(std::trunc(double(Percent) / (ProgressDivisor > 0 ? ProgressDivisor : 1))) +
      ProgressOffset;
  // With divisor 2 and offset 50, a decoder at 60 percent reports 80. The handler is copied and
  // called last because it may free the dialog; no member is used after it.
  Progress = SatInt32(position);
  if (auto keep = OnProgressChanged) keep(Progress);
}

// Rule 0: palette, 1: reduction, 2: TIFF.
void TfIOPreviews::ResultFromSource(int32_t Bits, int32_t Samples, int Rule)
{
  try {
    FResult->Assign(FSource);
  } catch (const std::exception&) {
    // A source that cannot be copied does not end the run: the caption says so, and the parameters
    // can still be edited.
    Caption = "Result can not be shown but parameters may be entered";
  }
  // Done before the conversions below, since they replace the colour map in this record with the
  // one for the reduced picture. PaletteSwatch later reads that map and the depth from here.
  FResultIO->Params()->Assign(FSourceIO->Params());
  TIOParamsVals* rp = FResultIO->Params();
  const int32_t n = _GetNumCol(Bits, Samples);
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(FResult.get());
  const auto palette = [&] {
    // A count outside 1 to 256 cannot be a palette, so the map left from the copied record is
    // dropped and the picture stays in full colour.
    if (n <= 0 || n > 256) {
      rp->FreeColorMap();
      return;
    }
    rp->FreeColorMap();
    // The map needs its n entries before the conversion, which is handed a pointer to them.
    rp->AllocColorMap(n);
    proc.ConvertToPalette(n, rp->ColorMap.data(), DitherMethod);
  };
  if (Rule == 0) {
    palette();
  } else if (Rule == 1) {
    // BMP and PCX reduce the picture without storing a map; full-colour choices leave the copy as
    // it is.
    if (n > 0 && n <= 256) proc.ConvertTo(n, DitherMethod);
  } else if (W.FTiffPhotometric <= ioTIFF_BLACKISZERO && Bits == 8 && Samples == 1) {
    // 8-bit grey is shown as grey and needs no palette. Other depths below CMYK get one when they
    // have at most 256 colours, and from CMYK upwards the plain copy is shown.
    proc.ConvertToGray();
    rp->FreeColorMap();
  } else if (W.FTiffPhotometric < ioTIFF_CMYK) {
    palette();
  }
}

// Runs one preview: copies the active page's values from W into the source component's parameters,
// encodes, shows the size and builds the result picture. JPEG and JPEG 2000 are decoded again to
// show their loss; the other formats are written to a stream used only for its size, and
// ResultFromSource makes the picture.
void TfIOPreviews::applyAct()
{
  if (!Activated || FSource == nullptr || FSource->GetWidth() == 0) return;
  // A progress handler may free the dialog: the run keeps the components it works with and
  // stops after the step that heard it.
  const std::weak_ptr<bool> life = FLife;
  // These copies share ownership, so the components and the bitmap outlive the dialog if it is
  // freed in the middle of a run.
  const std::shared_ptr<TVavevOdIO> sourceIO = FSourceIO, resultIO = FResultIO;
  const std::shared_ptr<TIEBitmap> result = FResult;
  TMemoryStream mem;
  TNulStream nul;
  TVavevOdIO& io = *sourceIO;
  TIOParamsVals& P = *io.Params();
  io.SetDefaultDitherMethod(DitherMethod);
  // Tests the dialog's life token before using this, as a codec may go on reporting progress after
  // the dialog is gone.
  io.OnProgress = [this, life](TObject*, int Percent) {
    if (!life.expired()) VavevOd1Progress(Percent);
  };
  resultIO->OnProgress = io.OnProgress;
  ProgressOffset = 0;
  int64_t size = 0;
  int32_t bits = 8, samples = 3;
  // Kept in a local so that the settings encoded and the labels filled at the end belong to the
  // same page.
  const TIOPreviewsPage page = ActivePage;
  switch (page) {
  case iopJPEG1:
  case iopJPEG2:
    // Two passes share one progress bar: encoding fills 0 to 50, and decoding, with the offset of
    // 50 set below, fills 50 to 100.
    ProgressDivisor = 2;
    P.JPEG_QUALITY = W.FJpegQuality;
    P.JPEG_COLORSPACE = W.FJpegColorSpace;
    // The working value may be -1 when nothing is selected in the list; the parameter then keeps
    // its earlier method.
    if (W.FJpegDctMethod >= 0 && W.FJpegDctMethod <= 2)
      P.JPEG_DCTMETHOD = static_cast<TIOJPEGDctMethod>(W.FJpegDctMethod);
    P.JPEG_OPTIMALHUFFMAN = W.FJpegOptimalHuffman;
    P.JPEG_SMOOTH = W.FJpegSmooth;
    P.JPEG_PROGRESSIVE = W.FJpegProgressive;
    io.SaveToStreamJpeg(&mem);
    // Saving reports progress and so may have freed the dialog. No member may be touched before
    // this test, here and after the other codec calls.
    if (life.expired()) return;
    size = mem.Size();
    // Writing left the position at the end of the data; the decoder has to start from the
    // beginning.
    mem.SetPosition(0);
    ProgressOffset = 50;
    resultIO->LoadFromStreamJpeg(&mem);
    if (life.expired()) return;
    break;
  case iopJ20001:
    ProgressDivisor = 2;
    P.J2000_RATE = W.FJ2000Rate;
    P.J2000_COLORSPACE = static_cast<TIOJ2000ColorSpace>(std::clamp(W.FJ2000ColorSpace, 0, 2));
    P.BITSPERSAMPLE = 8;
    // A grey choice encodes one channel, as the saved file will.
    P.SAMPLESPERPIXEL = W.FJ2000ColorSpace == ioJ2000_GRAYLEV ? 1 : 3;
    io.SaveToStreamJ2K(&mem);
    if (life.expired()) return;
    size = mem.Size();
    mem.SetPosition(0);
    ProgressOffset = 50;
    resultIO->LoadFromStreamJ2K(&mem);
    if (life.expired()) return;
    break;
  case iopTIFF1:
  case iopTIFF2:
    ProgressDivisor = 1;
    P.TIFF_LZWDecompFunc = W.FTiffLzwDecompress;
    P.TIFF_LZWCompFunc = W.FTiffLzwCompress;
    P.TIFF_COMPRESSION = W.FTiffCompression;
    P.TIFF_PHOTOMETINTEPRET = W.FTiffPhotometric;
    P.SAMPLESPERPIXEL = bits = W.FTiffSamplesPerPixel;
    P.BITSPERSAMPLE = W.FTiffBitsPerSample;
    samples = W.FTiffSamplesPerPixel, bits = W.FTiffBitsPerSample;
    io.SaveToStreamTIFF(&nul);
    if (life.expired()) return;
    // The data itself is not needed, just its length, so nothing is decoded for these formats.
    size = nul.Size();
    ResultFromSource(bits, samples, 2);
    break;
  case iopGIF1:
  case iopGIF2:
    ProgressDivisor = 1;
    P.BITSPERSAMPLE = bits = W.FGifBitsPerSample;
    // A GIF pixel is a single palette index, so the depth alone sets the number of colours: 5 bits
    // give 32.
    P.SAMPLESPERPIXEL = samples = 1;
    P.GIF_INTERLACED = W.FGifInterlaced;
    io.SaveToStreamGIF(&nul);
    if (life.expired()) return;
    size = nul.Size();
    ResultFromSource(bits, samples, 0);
    break;
  case iopBMP1:
  case iopPCX1: {
    ProgressDivisor = 1;
    // Replaces the 8 bits by 3 samples set above with the depth of the selected item; for example
    // "16" gives 4 bits by 1 sample.
    IOPreviewsColorsBits(page, page == iopBMP1 ? W.FBmpColors : W.FPcxColors, bits, samples);
    P.BITSPERSAMPLE = bits, P.SAMPLESPERPIXEL = samples;
    if (page == iopBMP1) {
      P.BMP_COMPRESSION = W.FBmpCompression;
      io.SaveToStreamBMP(&nul);
      if (life.expired()) return;
    } else {
      P.PCX_COMPRESSION = W.FPcxCompression;
      io.SaveToStreamPCX(&nul);
      if (life.expired()) return;
    }
    size = nul.Size();
    ResultFromSource(bits, samples, 1);
    break;
  }
  case iopPNG1:
  case iopTGA1:
    ProgressDivisor = 1;
    IOPreviewsColorsBits(page, page == iopPNG1 ? W.FPngColors : W.FTgaColors, bits, samples);
    P.BITSPERSAMPLE = bits, P.SAMPLESPERPIXEL = samples;
    if (page == iopPNG1) {
      P.PNG_INTERLACED = W.FPngInterlaced;
      P.PNG_FILTER = static_cast<TIOPNGFilter>(std::clamp(W.FPngFilter, 0, 2));
      P.PNG_COMPRESSION = W.FPngCompression;
      io.SaveToStreamPNG(&nul);
      if (life.expired()) return;
    } else {
      P.TGA_COMPRESSED = W.FTgaCompressed;
      io.SaveToStreamTGA(&nul);
      if (life.expired()) return;
    }
    size = nul.Size();
    ResultFromSource(bits, samples, 0);
    break;
  default:
    break;
  }
  for (const char* l : CompressedSizeLabels(page))
    C[l].Text = Bytes(size);
  Progress = 0;
  // Sets the progress display back to zero. This handler too may free the dialog, hence the test
  // before Host is used.
  if (auto keep = OnProgressChanged) keep(0);
  // Reached through the local references, so this works even if the dialog has just been freed.
  // Clearing the handlers keeps later use of the components from reporting to this run.
  io.OnProgress = nullptr;
  resultIO->OnProgress = nullptr;
  if (life.expired()) return;
  if (Host) Host->ResultChanged(*this);
}

// Turning the lock on runs a preview at once, to catch up with edits made while it was off. The
// Preview button is of use only while the lock is off, the same rule FormActivate applies.
void TfIOPreviews::SpeedButton1Click()
{
  const bool locked = Locked();
  if (locked) applyAct();
  C["Button3"].Enabled = !locked;
}

void TfIOPreviews::Button3Click()
{
  applyAct();
}

// Writes the active page's values to the caller's record; edits for other formats are not written.
// FILETYPE is set as well, so accepting a page also makes its format the record's format. With no
// record this does nothing.
void TfIOPreviews::WriteBack()
{
  if (TargetParams == nullptr) return;
  TIOParamsVals& T = *TargetParams;
  int32_t bits = 8, samples = 3;
  switch (ActivePage) {
  case iopJPEG1:
  case iopJPEG2:
    T.JPEG_QUALITY = W.FJpegQuality;
    T.JPEG_COLORSPACE = W.FJpegColorSpace;
    if (W.FJpegDctMethod >= 0 && W.FJpegDctMethod <= 2)
      T.JPEG_DCTMETHOD = static_cast<TIOJPEGDctMethod>(W.FJpegDctMethod);
    T.JPEG_OPTIMALHUFFMAN = W.FJpegOptimalHuffman;
    T.JPEG_SMOOTH = W.FJpegSmooth;
    T.JPEG_PROGRESSIVE = W.FJpegProgressive;
    T.FILETYPE = 3;
    break;
  case iopTIFF1:
  case iopTIFF2:
    T.TIFF_COMPRESSION = W.FTiffCompression;
    T.SetImageIndex(W.FTiffImageIndex);
    T.TIFF_PHOTOMETINTEPRET = W.FTiffPhotometric;
    T.TIFF_XPOS = W.FTiffXPos, T.TIFF_YPOS = W.FTiffYPos;
    T.TIFF_DOCUMENTNAME = W.FTiffDocumentName;
    T.TIFF_IMAGEDESCRIPTION = W.FTiffImageDescription;
    T.TIFF_PAGENAME = W.FTiffPageName;
    T.TIFF_PAGENUMBER = W.FTiffPageNumber, T.TIFF_PAGECOUNT = W.FTiffPageCount;
    T.SAMPLESPERPIXEL = W.FTiffSamplesPerPixel, T.BITSPERSAMPLE = W.FTiffBitsPerSample;
    T.FILETYPE = 1;
    break;
  case iopGIF1:
  case iopGIF2:
    T.SetImageIndex(W.FGifImageIndex);
    T.GIF_XPOS = W.FGifXPos, T.GIF_YPOS = W.FGifYPos, T.GIF_DELAYTIME = W.FGifDelayTime;
    T.GIF_TRANSPARENT = W.FGifTransparent;
    T.GIF_TRANSPCOLOR = W.FGifTranspColor;
    T.GIF_INTERLACED = W.FGifInterlaced;
    T.GIF_BACKGROUND = W.FGifBackground;
    T.BITSPERSAMPLE = W.FGifBitsPerSample;
    T.SAMPLESPERPIXEL = 1; // a GIF has one sample: a record left at 3 would claim 2^(3b) colours
    T.FILETYPE = 2;
    break;
  case iopBMP1:
    T.BMP_COMPRESSION = W.FBmpCompression;
    IOPreviewsColorsBits(iopBMP1, W.FBmpColors, bits, samples);
    T.BITSPERSAMPLE = bits, T.SAMPLESPERPIXEL = samples;
    T.FILETYPE = 5;
    break;
  case iopPCX1:
    T.PCX_COMPRESSION = W.FPcxCompression;
    IOPreviewsColorsBits(iopPCX1, W.FPcxColors, bits, samples);
    T.BITSPERSAMPLE = bits, T.SAMPLESPERPIXEL = samples;
    T.FILETYPE = 4;
    break;
  case iopPNG1:
    IOPreviewsColorsBits(iopPNG1, W.FPngColors, bits, samples);
    T.BITSPERSAMPLE = bits, T.SAMPLESPERPIXEL = samples;
    T.PNG_BACKGROUND = W.FPngBackground;
    T.PNG_INTERLACED = W.FPngInterlaced;
    T.PNG_FILTER = static_cast<TIOPNGFilter>(std::clamp(W.FPngFilter, 0, 2));
    T.PNG_COMPRESSION = W.FPngCompression;
    T.FILETYPE = 8;
    break;
  case iopTGA1:
    IOPreviewsColorsBits(iopTGA1, W.FTgaColors, bits, samples);
    T.BITSPERSAMPLE = bits, T.SAMPLESPERPIXEL = samples;
    T.TGA_BACKGROUND = W.FTgaBackground;
    T.TGA_COMPRESSED = W.FTgaCompressed;
    T.TGA_IMAGENAME = W.FTgaImageName;
    T.TGA_DESCRIPTOR = W.FTgaDescriptor;
    T.FILETYPE = 11;
    break;
  case iopJ20001: {
    // Limited to the three listed colour spaces before the cast. The first one is stored as one
    // sample and the others as three, as in the preview run.
    const int cs = std::clamp(W.FJ2000ColorSpace, 0, 2);
    T.BITSPERSAMPLE = 8;
    T.SAMPLESPERPIXEL = cs == 0 ? 1 : 3;
    T.J2000_COLORSPACE = static_cast<TIOJ2000ColorSpace>(cs);
    T.J2000_RATE = W.FJ2000Rate;
    T.FILETYPE = 14;
    break;
  }
  default:
    break;
  }
}

// OK: the record is updated first, so it is complete when the caller sees the result code.
void TfIOPreviews::Button1Click()
{
  WriteBack();
  ModalResult = mrOk;
}

// Apply writes the record but leaves the dialog open. The button stays disabled until the next
// edit enables it again.
void TfIOPreviews::Button4Click()
{
  WriteBack();
  C["Button4"].Enabled = false;
}
