// The About box. Its icon is the clock's own (a small dial drawn here stands in when the icon's
// file cannot be read); the web address opens through the desktop's handler.
#include "app/about.h"

#include "app/clockfiles.h"
#include "app/clockversion.h"
#include "app/dialogparts.h"
#include "app/tivorra1.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/cursors.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/shell.h"
#include "platform/ui/stdctrls.h"

// Builds the dialog's controls in code and wires the mouse events that make one label act as a
// link. The constructor places the controls, fills the icon and then attaches the handlers. Moving
// over the address highlights it, moving over the surrounding panel undoes that, and pressing the
// mouse on it opens it. The global pointer is cleared again by the destructor.
TAboutBox* AboutBox = nullptr;

namespace {
void DrawIcon(TBitmap* B)
{
  B->SetSize(32, 32);
  TCanvas* c = B->Canvas();
  c->Brush()->SetColor(clBtnFace);
  c->FillRect(Rect(0, 0, 32, 32));
  c->Brush()->SetColor(0x808000);
  c->Pen()->SetColor(clBlack);
  c->Pen()->SetWidth(2);
  c->Ellipse(2, 2, 30, 30);
  // Both hands start at the centre (16, 16): the long one runs 9 pixels up to twelve, the short
  // one 7 pixels right to three, so the dial reads 3:00.
  c->MoveTo(16, 16);
  c->LineTo(16, 7);
  c->MoveTo(16, 16);
  c->LineTo(23, 16);
  B->Modified();
}
} // namespace

TAboutBox::TAboutBox(TComponent* AOwner) : TForm(AOwner)
{
  SetCaption("About Program");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 300, 210);
  Panel1 = PlaceControl<TPanel>(this, this, "Panel1", 8, 8, 284, 150);
  ProgramIcon = PlaceControl<TImage>(this, Panel1, "ProgramIcon", 12, 12, 32, 32);
  // The icon is blended over clBtnFace because the 24-bit result keeps no transparency. On false
  // the bitmap is still untouched, so the drawn dial starts afresh.
  if (!DrawClockIcon(ProgramIcon->Picture()->Bitmap(), ClockProgramPath(),
                     ClockDataFolder(ClockProgramPath()), 32, clBtnFace))
    DrawIcon(ProgramIcon->Picture()->Bitmap());
  LabelTitle = PlaceControl<TLabel>(this, Panel1, "LabelTitle", 60, 12, 210, 20);
  LabelTitle->SetCaption(std::string("Tivorra ") + kClockVersionText);
  LabelAbout = PlaceControl<TLabel>(this, Panel1, "LabelAbout", 60, 34, 210, 20);
  LabelAbout->SetCaption("desktop clock with alarm");
  LabelAuthor = PlaceControl<TLabel>(this, Panel1, "LabelAuthor", 12, 70, 260, 20);
  LabelAuthor->SetCaption("Made by the Tivorra developers");
  LabelEmail = PlaceControl<TLabel>(this, Panel1, "LabelEmail", 12, 92, 260, 20);
  LabelEmail->SetCaption("tivorra@example.org");
  LabelSite = PlaceControl<TLabel>(this, Panel1, "LabelSite", 12, 114, 260, 20);
  LabelSite->SetCaption("https://tivorra.example.org/");
  // Colours are 0xBBGGRR, so this is blue and the hover colour 0x0000FF is red.
  LabelSite->Font()->SetColor(0xFF0000);
  OKButton = PlaceControl<TButton>(this, this, "OKButton", 110, 168, 80, 28);
  OKButton->SetCaption("OK");
  OKButton->SetDefault(true);
  OKButton->SetModalResult(mrOk);

  LabelSite->OnMouseMove = [this](TObject* S, TShiftState, int, int) { LabelSiteMouseMove(S); };
  LabelSite->OnMouseDown = [this](TObject* S, TMouseButton, TShiftState, int, int) { LabelSiteMouseDown(S); };
  Panel1->OnMouseMove = [this](TObject* S, TShiftState, int, int) { Panel1MouseMove(S); };
  CloseOnEscape(this);
}

TAboutBox::~TAboutBox()
{
  // Clears the global only if it points to this instance, so destroying a second box leaves it
  // valid.
  if (AboutBox == this) AboutBox = nullptr;
}

void TAboutBox::LabelSiteMouseMove(TObject*)
{
  SetControlCursor(LabelSite, crHandPoint);
  LabelSite->Font()->SetColor(0x0000FF);
}

void TAboutBox::Panel1MouseMove(TObject*)
{
  LabelSite->Font()->SetColor(0xFF0000);
}

void TAboutBox::LabelSiteMouseDown(TObject*)
{
  // The caption doubles as the target, so changing the label's text changes what opens.
  ShellOpen(LabelSite->Caption());
}
