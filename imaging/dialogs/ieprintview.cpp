/*
 * Builds and runs the real window for a print form model. A layout function lists the controls
 * with their places, Build turns that list into a form bound to the model's control map, and each
 * user action comes back by control name to Changed, which calls the matching model handler. The
 * model answers through PreviewChanged, which copies its preview bitmap into the view on screen.
 * Build must come before any other use of the window, and the model must outlive it, since only a
 * pointer to it is kept.
 */
#include "imaging/dialogs/ieprintview.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/textnumbers.h"
#include "platform/ui/extctrls2.h"
#include "platform/ui/menus.h"
#include "platform/ui/printdialogs.h"

namespace {
// The number that ends a control's name after Prefix ("SpeedButton12" gives 12); 0 for a name
// without one, which no handler answers.
int NameNumber(const std::string& Name, std::string_view Prefix)
{
  return Name.starts_with(Prefix) ? TextToIntDef(std::string_view(Name).substr(Prefix.size()), 0) : 0;
}

// The glyphs of the nine positions, the printer setup and the print command.
const char* const kPositionGlyphs[9] = {"\u2196", "\u2191", "\u2197", "\u2190", "\u25cf",
                                        "\u2192", "\u2199", "\u2193", "\u2198"};

// Adds a number field and the up-down on its right edge, so the pair takes W + 15 pixels. The last
// value of the up-down's entry names the edit it belongs to. Index must be 1 to 7, as entry 0 is a
// placeholder.
void Field(std::vector<TIEDlgItem>& S, const char* Parent, int Index, int L, int T, int W)
{
  static const char* const edits[] = {"", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7"};
  static const char* const ups[] = {"",        "UpDown1", "UpDown2", "UpDown3",
                                    "UpDown4", "UpDown5", "UpDown6", "UpDown7"};
  S.push_back({edits[Index], dkEdit, Parent, L, T, W, 21});
  S.push_back({ups[Index], dkUpDown, Parent, L + W, T, 15, 21, edits[Index]});
}

// A number field of a tool bar behind a glyph that names it (the margin it sets, the width,
// the height, the gamma; its hint says it in words): the left of what follows it.
int NamedField(std::vector<TIEDlgItem>& S, const char* Parent, int Index, int L, int T, int W)
{
  static const char* const glyphs[] = {"",       "Glyph1", "Glyph2", "Glyph3",
                                       "Glyph4", "Glyph5", "Glyph6", "Glyph7"};
  static const char* const edits[] = {"", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7"};
  S.push_back({glyphs[Index], dkLabel, Parent, L, T + 4, 12, 13, edits[Index]});
  Field(S, Parent, Index, L + 13, T, W);
  // The glyph takes 13, the field W, the up-down 15 and the gap 6. With L = 4 and W = 33 the next
  // control starts at 71.
  return L + 13 + W + 15 + 6;
}

// The margins' glyphs (an arrow to the edge it keeps from), the size's and the gamma's.
const char* const kFieldGlyphs[8] = {"",       "\u2912", "\u21e4", "\u21e5",
                                     "\u2913", "\u2194", "\u2195", "\u03b3"};
} // namespace

// The fixed-size dialog. Positions inside a group count from the group's own corner, so moving a
// group moves what it holds.
std::vector<TIEDlgItem> PrintForm2Layout()
{
  std::vector<TIEDlgItem> s = {{"GroupBox1", dkGroup, "", 8, 8, 191, 136}};
  Field(s, "GroupBox1", 1, 66, 20, 41);
  Field(s, "GroupBox1", 2, 10, 60, 41);
  Field(s, "GroupBox1", 3, 122, 60, 41);
  Field(s, "GroupBox1", 4, 66, 92, 41);
  s.insert(s.end(), {{"Label1", dkLabel, "GroupBox1", 56, 44, 63, 13},
                     {"Label2", dkLabel, "GroupBox1", 3, 84, 57, 13},
                     {"Label3", dkLabel, "GroupBox1", 111, 84, 61, 13},
                     {"Label4", dkLabel, "GroupBox1", 53, 116, 65, 13},
                     {"GroupBox2", dkGroup, "", 204, 8, 137, 137}});
  static const char* const speed[] = {"SpeedButton1", "SpeedButton2", "SpeedButton3",
                                      "SpeedButton4", "SpeedButton5", "SpeedButton6",
                                      "SpeedButton7", "SpeedButton8", "SpeedButton9"};
  // Column is i % 3 and row is i / 3. SpeedButton6 has i = 5, so it lands in column 2 and row 1,
  // at 91, 60, the right end of the middle row.
  for (int i = 0; i < 9; ++i)
    s.push_back({speed[i], dkSpeed, "GroupBox2", 19 + 36 * (i % 3), 24 + 36 * (i / 3), 25, 25});
  s.insert(s.end(), {{"GroupBox3", dkGroup, "", 8, 152, 191, 153},
                     {"ComboBox1", dkCombo, "GroupBox3", 6, 19, 179, 21},
                     {"Label5", dkLabel, "GroupBox3", 8, 60, 0, 13},
                     {"Label7", dkLabel, "GroupBox3", 128, 60, 0, 13},
                     {"Label6", dkLabel, "GroupBox3", 9, 100, 0, 13},
                     {"Label8", dkLabel, "GroupBox3", 128, 100, 0, 13}});
  Field(s, "GroupBox3", 5, 71, 57, 39);
  Field(s, "GroupBox3", 6, 71, 97, 39);
  s.insert(s.end(),
           {{"GroupBox4", dkGroup, "", 204, 152, 137, 81}, {"Label9", dkLabel, "GroupBox4", 10, 22, 0, 13}});
  Field(s, "GroupBox4", 7, 68, 19, 32);
  s.insert(s.end(), {{"GroupBox6", dkGroup, "", 204, 237, 137, 68},
                     {"Label10", dkLabel, "GroupBox6", 10, 30, 0, 13},
                     {"ComboBox2", dkCombo, "GroupBox6", 52, 26, 76, 21},
                     {"GroupBox5", dkGroup, "", 346, 8, 313, 345},
                     {"VavevOdView1", dkHost, "GroupBox5", 2, 15, 309, 328},
                     {"Button1", dkButton, "", 16, 320, 75, 25, "default"},
                     {"Button2", dkButton, "", 104, 320, 75, 25, "cancel"},
                     {"Button4", dkButton, "", 206, 320, 135, 25}});
  return s;
}

// A single tool bar row over the page. x carries the left edge of the next control, so a change of
// one width shifts all that follow.
std::vector<TIEDlgItem> PrintForm1Layout()
{
  std::vector<TIEDlgItem> s = {{"Panel1", dkPanel, "", 0, 0, 1024, 28}};
  int x = 4;
  // The four fields start at 4, 71, 138 and 207 and leave x at 276, where the size mode list
  // begins.
  for (int i = 1; i <= 4; ++i)
    x = NamedField(s, "Panel1", i, x, 3, i < 3 ? 33 : 35);
  s.push_back({"ComboBox1", dkCombo, "Panel1", x, 2, 98, 21});
  x += 98 + 5;
  x = NamedField(s, "Panel1", 5, x, 3, 37);
  x = NamedField(s, "Panel1", 6, x, 3, 37);
  static const char* const speed[] = {"SpeedButton1", "SpeedButton2", "SpeedButton3",
                                      "SpeedButton4", "SpeedButton5", "SpeedButton6",
                                      "SpeedButton7", "SpeedButton8", "SpeedButton9"};
  // The step of 24 is one less than the width of 25, so neighbouring buttons share a pixel column
  // and read as one strip.
  for (int i = 0; i < 9; ++i)
    s.push_back({speed[i], dkSpeed, "Panel1", x + 24 * i, 3, 25, 22});
  x = NamedField(s, "Panel1", 7, x + 24 * 9 + 6, 3, 41);
  s.insert(s.end(), {{"SpeedButton10", dkSpeed, "Panel1", x, 4, 25, 22, "nogroup"},
                     {"SpeedButton11", dkSpeed, "Panel1", x + 28, 4, 25, 22, "nogroup"},
                     {"SpeedButton12", dkSpeed, "Panel1", x + 56, 4, 51, 21, "nogroup"},
                     {"VavevOdView1", dkHost, "", 0, 28, 1024, 672}});
  return s;
}

// The tool bar in three columns between separators: the margins above the gamma and the
// choice of images; the size mode above the specified size; the position grid; the commands.
std::vector<TIEDlgItem> PrintForm3Layout()
{
  std::vector<TIEDlgItem> s = {{"Panel2", dkPanel, "", 0, 0, 898, 72}};
  int x = 4;
  for (int i = 1; i <= 4; ++i)
    x = NamedField(s, "Panel2", i, x, 3, 32);
  // With four fields of 13 + 32 + 15 + 6 = 66 pixels from 4 on, this is 268. The second row and
  // the separators of the column are measured from it.
  const int first = x; // the first column's right end
  s.push_back({"Bevel1", dkBevel, "Panel2", 1, 31, first - 2, 4, "top"});
  x = NamedField(s, "Panel2", 7, 4, 39, 32);
  // The list fills what the gamma field leaves of the column: it starts at 70 and is 268 - 4 - 70
  // = 194 wide, so it ends 4 pixels before the separator.
  s.push_back({"ComboBox2", dkCombo, "Panel2", x, 39, first - 4 - x, 21});
  s.push_back({"Bevel3", dkBevel, "Panel2", first, 2, 4, 68, "left"});
  const int second = first + 8;
  x = NamedField(s, "Panel2", 5, second, 39, 30);
  x = NamedField(s, "Panel2", 6, x, 39, 30);
  // Placed after the size fields because its width comes from them. They leave x at 404, and
  // taking off the gap of 6 makes the list end flush with the last up-down, at 398.
  s.push_back({"ComboBox1", dkCombo, "Panel2", second, 3, x - 6 - second, 21});
  s.push_back({"Bevel2", dkBevel, "Panel2", x, 1, 4, 68, "left"});
  static const char* const speed[] = {"SpeedButton1", "SpeedButton2", "SpeedButton3",
                                      "SpeedButton4", "SpeedButton5", "SpeedButton6",
                                      "SpeedButton7", "SpeedButton8", "SpeedButton9"};
  // Three columns 24 apart and three rows 23 apart, so the grid fits the 72 pixel height of the
  // panel with its last row ending at 70.
  for (int i = 0; i < 9; ++i)
    s.push_back({speed[i], dkSpeed, "Panel2", x + 8 + 24 * (i % 3), 2 + 23 * (i / 3), 23, 22});
  x += 8 + 24 * 3 + 4;
  s.insert(s.end(), {{"Bevel4", dkBevel, "Panel2", x, 1, 4, 68, "left"},
                     {"SpeedButton10", dkSpeed, "Panel2", x + 10, 7, 25, 25, "nogroup"},
                     {"SpeedButton11", dkSpeed, "Panel2", x + 37, 7, 25, 25, "nogroup"},
                     {"SpeedButton12", dkSpeed, "Panel2", x + 10, 42, 52, 21, "nogroup"},
                     {"VavevOdMView1", dkHost, "", 0, 72, 185, 554},
                     {"Splitter1", dkHost, "", 185, 72, 3, 554},
                     {"VavevOdView1", dkHost, "", 188, 72, 710, 554}});
  return s;
}

TIEPrintWindow::TIEPrintWindow() = default;
TIEPrintWindow::~TIEPrintWindow()
{
  FMenu.reset(); // its bar lies on the window
  FView.reset(); // the window before the controls it hosts and the image its view shows
  // The view shows FPreviewImage by pointer, so it lets go of it before either is destroyed.
  // FPreview is null when the window was never built.
  if (FPreview) FPreview->SetExternalBitmap(nullptr);
}

// Creates the preview view and the hosted controls, then the form from the layout, then the
// handlers. The order counts: glyph texts and hosted controls must exist before TIEDlgView is made
// from them, and the form must exist before captions, direction and menu are applied.
void TIEPrintWindow::Build(TIEPrintFormBase& Form)
{
  FModel = &Form;
  const int n = Form.FormNumber();
  FPreview = std::make_unique<TVavevOdView>(nullptr);
  FPreviewImage = std::make_unique<TIEBitmap>();
  FPreview->SetExternalBitmap(FPreviewImage.get());
  FPreview->SetBackgroundStyle(iebsCropShadow);
  // The preview windows let the mouse zoom and scroll the page. The dialog shows it at a fixed
  // size.
  if (n != 2) FPreview->SetMouseInteract({miZoom, miScroll});
  for (int i = 0; i < 9; ++i)
    Form.C["SpeedButton" + std::to_string(i + 1)].Text = kPositionGlyphs[i];
  Form.C["SpeedButton10"].Text = "\u2699";
  Form.C["SpeedButton11"].Text = "\u25a4";
  if (n != 2)
    for (int i = 1; i <= 7; ++i)
      Form.C["Glyph" + std::to_string(i)].Text = kFieldGlyphs[i];
  // Controls that the layout only reserves a place for are supplied here by name. Every such entry
  // in the chosen layout needs its match in this map.
  std::map<std::string, TControl*> hosted = {{"VavevOdView1", FPreview.get()}};
  std::vector<TIEDlgItem> layout;
  int w = 664, h = 356;
  if (n == 2) {
    layout = PrintForm2Layout();
  } else if (n == 1) {
    layout = PrintForm1Layout();
    w = 1024, h = 700;
  } else {
    layout = PrintForm3Layout();
    w = 898, h = 626;
    // The cast relies on the form number: any number other than 1 and 2 is taken to be the
    // multi-image form.
    auto* f3 = static_cast<TfiePrnForm3*>(&Form);
    FSplitter = std::make_unique<TSplitter>(nullptr);
    FSplitter->Control = f3->List();
    hosted["VavevOdMView1"] = f3->List();
    hosted["Splitter1"] = FSplitter.get();
    // The page follows the selection when the mouse button is released over the list.
    f3->List()->OnMouseUp = [f3](TObject*, TMouseButton, TShiftState, int, int) { f3->ImageSelect(); };
    FPopup = std::make_unique<TPopupMenu>(nullptr);
    auto* zoomIn = new TMenuItem(FPopup.get());
    zoomIn->Caption = iedlgmsg(IEDLG_ZOOMIN, Form.Language);
    zoomIn->OnClick = [f3](TObject*) { f3->Add1Click(); };
    auto* zoomOut = new TMenuItem(FPopup.get());
    zoomOut->Caption = iedlgmsg(IEDLG_ZOOMOUT, Form.Language);
    zoomOut->OnClick = [f3](TObject*) { f3->Delete1Click(); };
    FPopup->Items()->Add(zoomIn);
    FPopup->Items()->Add(zoomOut);
    f3->List()->PopupMenu = FPopup.get();
  }
  // The view works on the model's own control map, so handlers and window share one set of texts
  // and states.
  FView = std::make_unique<TIEDlgView>(Form.C, layout, w, h, hosted);
  TForm* f = FView->Form();
  f->SetCaption(Form.Caption);
  f->Font()->Assign(&Form.Font);
  f->SetRightToLeft(IEWrittenRightToLeft(Form.Language));
  // The margin fields and the nine position buttons picture the sheet, which is not mirrored:
  // the left margin stays on the left, the top-left button at the top left.
  if (n == 2)
    for (const char* sheet : {"GroupBox1", "GroupBox2"})
      if (TControl* c = FView->Control(sheet)) c->SetRightToLeft(false);
  if (n == 3 && f->RightToLeft()) {
    // The position buttons share their panel with other controls: their columns are swapped
    // within their own square, which the mirroring then puts back.
    std::vector<TControl*> grid;
    for (int i = 1; i <= 9; ++i)
      if (TControl* c = FView->Control("SpeedButton" + std::to_string(i))) grid.push_back(c);
    // The extreme start values are replaced by the first button. With no buttons found, both loops
    // do nothing.
    int left = INT_MAX, right = INT_MIN;
    for (TControl* c : grid) {
      left = std::min(left, c->Left());
      right = std::max(right, c->Left() + c->Width());
    }
    // Mirrors each button within the span of the grid. For lefts of 412, 436 and 460 and a width
    // of 23 the span is 412 to 483, so the first moves to 412 + 483 - 412 - 23 = 460, the last to
    // 412, and the middle one stays.
    for (TControl* c : grid)
      c->SetLeft(left + right - c->Left() - c->Width());
  }
  // Comes after the font has been set, because the room a text needs depends on it.
  FView->FitTexts();
  if (n != 2) f->SetBorderStyle(bsSizeable);
  if (n == 1) {
    FMenu = std::make_unique<TMainMenu>(nullptr);
    auto* file = new TMenuItem(FMenu.get());
    file->Caption = '&' + iemsg(IEMSG_FILE, Form.Language);
    FMenu->Items()->Add(file);
    for (const char* item : {"Print1", "PrintSetup1", "-", "Exit1"}) {
      auto* m = new TMenuItem(FMenu.get());
      // The handler outlives this loop, so it keeps its own copy of the name. Menu items go
      // through Changed like the controls do; the separator's "-" matches nothing there.
      const std::string name = item;
      m->Caption = name == "-" ? "-" : Form.C[name].Text;
      m->OnClick = [this, name](TObject*) { Changed(name); };
      file->Add(m);
    }
    FMenu->AttachTo(f);
    // The tool bar and the page sit below the menu bar.
    const int bar = FMenu->BarHeight();
    FView->Control("Panel1")->SetTop(bar);
    // The tool bar is 28 high, so the page starts at 28 plus the menu bar and loses the same
    // amount in height.
    FPreview->SetBounds(0, 28 + bar, w, h - 28 - bar);
  }
  // The model scales its page to these sizes, so they are set before the form is shown and
  // FormActivate draws the first preview. For form 1 the form size also lifts the model's early
  // return.
  Form.PreviewWidth = FPreview->Width();
  Form.PreviewHeight = FPreview->Height();
  Form.FormWidth = w, Form.FormHeight = h;
  FView->OnChanged = [this](const std::string& Name) { Changed(Name); };
  FView->OnUpDown = [this](const std::string& Name, bool Up) {
    FModel->UpDownClick(NameNumber(Name, "UpDown"), Up);
  };
  // Filled when it shows, whether or not the window manager hands it the focus.
  const auto fill = [this](TObject*) {
    FModel->FormActivate();
    FView->ToControls();
  };
  f->OnShow = fill;
  f->OnActivate = fill;
  // Form 2 answers Enter and Esc through its OK and Cancel buttons; the preview windows have no
  // Cancel, and Esc closes them as their window's close box does.
  if (n != 2) {
    f->KeyPreview = true;
    f->OnKeyDown = [f](TObject*, uint16_t& Key, TShiftState Shift) {
      // Esc together with Shift, Alt or Ctrl is left alone. Setting Key to 0 marks the key as
      // used.
      if (Key == 0x1B && (Shift & (ssShift | ssAlt | ssCtrl)) == 0) {
        Key = 0;
        f->SetModalResult(mrCancel);
      }
    };
  }
  // The preview window opens maximised; both sizeable windows give what they gain to the page.
  if (n == 1) f->SetWindowState(wsMaximized);
  f->OnResize = [this, f, n](TObject*) {
    // The controls are placed first, because the preview size handed to the model is read from the
    // view afterwards. FieldChanged then draws the page for the new room.
    if (n != 2) FitToWindow(n);
    FModel->FormWidth = f->Width(), FModel->FormHeight = f->Height();
    FModel->PreviewWidth = FPreview->Width(), FModel->PreviewHeight = FPreview->Height();
    FModel->FieldChanged();
  };
}

// Stretches the bar to the window's width and gives the rest of the height to what lies below it.
// Used for the two sizeable windows only.
void TIEPrintWindow::FitToWindow(int FormNumber)
{
  TForm* f = FView->Form();
  TControl* bar = FView->Control(FormNumber == 1 ? "Panel1" : "Panel2");
  bar->SetWidth(f->ClientWidth());
  const int top = bar->Top() + bar->Height();
  // Kept at 1 or more, so a window pulled smaller than its bar never gives a zero or negative
  // height.
  const int height = std::max(1, f->ClientHeight() - top);
  if (FormNumber == 1) {
    FPreview->SetBounds(0, top, f->ClientWidth(), height);
    return;
  }
  TControl* list = FView->Control("VavevOdMView1");
  TControl* splitter = FView->Control("Splitter1");
  // The list keeps its current width, so a splitter the user has moved stays where it is. The
  // preview takes what remains: with a list of 185 and a splitter of 3 it starts at 188.
  list->SetBounds(list->Left(), top, list->Width(), height);
  splitter->SetBounds(list->Left() + list->Width(), top, splitter->Width(), height);
  const int left = splitter->Left() + splitter->Width();
  FPreview->SetBounds(left, top, std::max(1, f->ClientWidth() - left), height);
}

// The single entry for control and menu events: picks the model handler by name, then closes the
// form if that handler set a result. A name without a branch, such as ComboBox2 on the multi-image
// form, needs no action because its value is read when printing starts.
void TIEPrintWindow::Changed(const std::string& Name)
{
  TIEPrintFormBase& m = *FModel;
  TForm* f = FView->Form();
  const int n = m.FormNumber();
  if (Name.rfind("Edit", 0) == 0) {
    m.FieldChanged();
  } else if (Name == "ComboBox1") {
    m.ComboBox1Change();
  } else if (Name == "ComboBox2" && n == 2) {
    m.ComboBox2Change();
  } else if (Name.rfind("SpeedButton", 0) == 0) {
    const int i = NameNumber(Name, "SpeedButton");
    // A name without a number gives 0 and also comes through here; SpeedButtonClick ignores it.
    if (i <= 9) {
      m.SpeedButtonClick(i);
    } else if (i == 10) {
      m.PrinterSetup();
    } else if (i == 11) {
      m.Print1Click();
    } else if (i == 12) {
      // The multi-image form keeps no settings, so its close button only sets the result.
      if (n == 1)
        m.SpeedButton12Click();
      else
        m.ModalResult = mrOk;
    }
  } else if (Name == "Button1") {
    m.Button1Click();
  } else if (Name == "Button2") {
    m.ModalResult = mrCancel;
  } else if (Name == "Button4" || Name == "PrintSetup1") {
    m.PrinterSetup();
  } else if (Name == "Print1") {
    m.Print1Click();
  } else if (Name == "Exit1") {
    m.Exit1Click();
  }
  // ModalResult stays mrNone after a plain edit or a failed print, and then the window remains
  // open.
  if (m.ModalResult != mrNone) f->SetModalResult(m.ModalResult);
}

// Builds the window for the form, runs it and returns its result. Without a screen it answers
// mrCancel before anything is built.
TModalResult TIEPrintWindow::ShowModal(TIEPrintFormBase& Form)
{
  if (!IEScreenAvailable()) return mrCancel; // nobody could answer the window
  Build(Form);
  const TModalResult r = FView->Form()->ShowModal();
  // A window that closes without a result counts as cancelled, so callers never see mrNone.
  return r == mrNone ? mrCancel : r;
}

bool TIEPrintWindow::PrinterSetup(TIEPrintFormBase&)
{
  TPrinterSetupDialog dialog(nullptr);
  return dialog.Execute();
}

void TIEPrintWindow::PreviewChanged(TIEPrintFormBase& Form)
{
  // The model may report a preview before Build has created the view.
  if (!FPreview) return;
  TBitmap* b = Form.PreviewBitmap();
  // An empty bitmap is not shown, so the last page stays on screen.
  if (b == nullptr || b->Width() <= 0) return;
  // The view shows a copy, so the model can redraw its own bitmap without changing what is on
  // screen. The copy is handed to the view again because its size may have changed.
  FPreviewImage->Assign(b);
  FPreview->SetExternalBitmap(FPreviewImage.get());
  FPreview->Update();
}

// The default host is this window. As a variable holding a function, it can be assigned another
// factory, which then supplies the hosts instead.
std::function<std::unique_ptr<TIEPrintFormHost>(TIEPrintFormBase& Form)> IEPrintFormHostFactory =
    [](TIEPrintFormBase&) { return std::unique_ptr<TIEPrintFormHost>(new TIEPrintWindow); };
