// TAboutBox: the clock's "About Program" window: icon, name and version, what it is, who made
// it, and the web address, which opens in the browser when clicked.
#pragma once

#include "platform/ui/forms.h"

class TPanel;
class TImage;
class TLabel;
class TButton;

class TAboutBox : public TForm
{
public:
  explicit TAboutBox(TComponent* AOwner);
  ~TAboutBox() override;

  TPanel* Panel1;
  TImage* ProgramIcon;
  TLabel* LabelTitle;
  TLabel* LabelAbout;
  TLabel* LabelAuthor;
  TLabel* LabelEmail;
  TLabel* LabelSite;
  TButton* OKButton;

  void LabelSiteMouseMove(TObject* Sender);
  void LabelSiteMouseDown(TObject* Sender);
  void Panel1MouseMove(TObject* Sender);
};

extern TAboutBox* AboutBox;
