#include "imaging/dialogs/iedlgview.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/extctrls2.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

namespace {
// Room a caption needs beside its text: the check mark, a button's bevel, a frame's corner.
int Padding(TIEDlgKind Kind)
{
  switch (Kind) {
  case dkCheck:
    return 22;
  case dkButton:
    return 10;
  case dkGroup:
    return 14;
  case dkSpeed:
    return 6;
  default:
    return 0;
  }
}
} // namespace

TIEDlgView::TIEDlgView(TIEDlgControls& Model, const std::vector<TIEDlgItem>& Items, int ClientWidth,
                       int ClientHeight, const std::map<std::string, TControl*>& Hosted)
    : FModel(Model), FForm(std::make_unique<TForm>(nullptr))
{
  FForm->SetBorderStyle(bsDialog);
  FForm->SetPosition(poScreenCenter);
  FForm->SetBounds(0, 0, ClientWidth, ClientHeight);
  SetControlFontPixels(FForm.get(), 11); // the forms are laid out for 11-pixel text
  Build(Items, Hosted);
  ToControls();
}

TIEDlgView::~TIEDlgView()
{
  // Hosted controls belong to the caller: take them off the form before it frees its children.
  for (auto& [name, kind] : FKind) {
    if (kind == dkHost) FCtl[name]->SetParent(nullptr);
  }
}

TControl* TIEDlgView::Control(const std::string& Name) const
{
  auto it = FCtl.find(Name);
  return it == FCtl.end() ? nullptr : it->second;
}

void TIEDlgView::Build(const std::vector<TIEDlgItem>& Items, const std::map<std::string, TControl*>& Hosted)
{
  TForm* owner = FForm.get();
  for (const TIEDlgItem& s : Items) {
    TWinControl* parent = FForm.get();
    if (*s.Parent) {
      parent = dynamic_cast<TWinControl*>(Control(s.Parent));
      if (parent == nullptr) continue; // a table fault: the control is left out
    }
    TControl* c = nullptr;
    const std::string name = s.Name;
    switch (s.Kind) {
    case dkLabel:
      c = new TLabel(owner);
      if (*s.Extra) FNames[name] = s.Extra;
      break;
    case dkEdit: {
      auto* e = new TEdit(owner);
      e->OnChange = [this, name](TObject*) { FromControl(name); };
      c = e;
      break;
    }
    case dkUpDown: {
      auto* u = new TUpDown(owner);
      u->SetMin(-10000);
      u->SetMax(10000);
      // The arrows step the model's field, not the up-down's own position.
      u->OnChanging = nullptr;
      c = u;
      break;
    }
    case dkCombo: {
      auto* b = new TComboBox(owner, csDropDownList);
      b->OnChange = [this, name](TObject*) { FromControl(name); };
      c = b;
      break;
    }
    case dkCheck: {
      auto* b = new TCheckBox(owner);
      b->OnClick = [this, name](TObject*) { FromControl(name); };
      c = b;
      break;
    }
    case dkTrack: {
      auto* t = new TTrackBar(owner);
      // "min,max,frequency" when the table gives them.
      int range[3] = {0, 100, 5};
      if (*s.Extra) {
        const std::vector<std::string> parts = SplitText(s.Extra, ',');
        for (size_t k = 0; k < parts.size() && k < 3; ++k)
          range[k] = TextToIntDef(parts[k], range[k]);
      }
      const auto [lo, hi, freq] = range;
      t->SetMin(lo);
      t->SetMax(hi);
      t->SetFrequency(freq);
      t->OnChange = [this, name](TObject*) { FromControl(name); };
      c = t;
      break;
    }
    case dkSwatch: {
      auto* p = new TPanel(owner);
      p->OnClick = [this, name](TObject*) {
        if (!FSyncing && OnChanged) OnChanged(name);
        ToControls();
      };
      c = p;
      break;
    }
    case dkGroup:
      c = new TGroupBox(owner);
      break;
    case dkPanel:
      c = new TPanel(owner);
      break;
    case dkPages: {
      auto* p = new TPageControl(owner);
      p->SetHotTrack(true);
      p->OnChange = [this, p](TObject*) {
        if (!FSyncing && OnPageChange) OnPageChange(p->ActivePageIndex());
        ToControls();
      };
      c = p;
      break;
    }
    case dkSheet: {
      auto* t = new TTabSheet(owner);
      t->SetPageControl(dynamic_cast<TPageControl*>(parent));
      FSheets.push_back(name);
      c = t;
      break;
    }
    case dkButton: {
      auto* b = new TButton(owner);
      // A dialog answers Enter and Esc through its default and its cancel button.
      b->SetDefault(std::strcmp(s.Extra, "default") == 0);
      if (std::strcmp(s.Extra, "cancel") == 0) b->SetModalResult(mrCancel);
      b->OnClick = [this, name](TObject*) {
        if (!FSyncing && OnChanged) OnChanged(name);
        ToControls();
      };
      c = b;
      break;
    }
    case dkSpeed: {
      auto* b = new TSpeedButton(owner);
      if (std::strcmp(s.Extra, "nogroup") != 0) b->SetGroupIndex(1);
      b->OnClick = [this, name, b](TObject*) {
        if (FSyncing) return;
        FModel[name].Checked = b->Down();
        if (auto keep = OnChanged) keep(name);
        ToControls();
      };
      c = b;
      break;
    }
    case dkProgress:
      c = new TProgressBar(owner);
      break;
    case dkBevel: {
      auto* b = new TBevel(owner);
      b->SetShape(std::strcmp(s.Extra, "left") == 0 ? bsLeftLine : bsTopLine);
      c = b;
      break;
    }
    case dkHost: {
      auto it = Hosted.find(name);
      if (it == Hosted.end()) continue;
      c = it->second;
      break;
    }
    }
    c->SetName(name);
    if (s.Kind != dkSheet) {
      c->SetParent(parent);
      c->SetBounds(s.Left, s.Top, s.Width, s.Height);
    }
    FCtl[name] = c;
    FKind[name] = s.Kind;
    // The room to the parent's right edge as designed; a page's controls keep the page's own.
    int room = FForm->ClientWidth();
    if (*s.Parent) {
      auto it = std::find_if(Items.begin(), Items.end(), [&](const TIEDlgItem& i) {
        return name != i.Name && std::strcmp(i.Name, s.Parent) == 0;
      });
      room = it == Items.end() || it->Kind == dkSheet ? 0 : it->Width;
    }
    FDesign[name] = {s.Parent, s.Left, s.Width, std::clamp(room - s.Left - s.Width, 4, 8)};
    FOrder.push_back(name);
  }
  // (A name the table gives twice stands for its last control, as in the maps.)
  for (const std::string& name : FOrder)
    FEntries.push_back({FCtl.at(name), FKind.at(name), &FDesign.at(name)});
  for (const TIEDlgItem& s : Items) {
    if (s.Kind != dkUpDown) continue;
    auto* u = dynamic_cast<TUpDown*>(Control(s.Name));
    if (u == nullptr) continue;
    const std::string name = s.Name;
    u->OnClick = [this, name, u](TObject*) {
      // The arrows' own position only tells the direction; the model steps the field.
      const bool up = u->Position() > 0;
      u->SetPosition(0);
      if (!FSyncing && OnUpDown) OnUpDown(name, up);
      ToControls();
    };
  }
}

void TIEDlgView::FromControl(const std::string& Name)
{
  if (FSyncing) return;
  TControl* c = Control(Name);
  TIEDlgCtl& m = FModel[Name];
  if (auto* e = dynamic_cast<TEdit*>(c)) m.Text = e->Text();
  if (auto* b = dynamic_cast<TComboBox*>(c)) m.ItemIndex = b->ItemIndex();
  if (auto* b = dynamic_cast<TCheckBox*>(c)) m.Checked = b->Checked();
  if (auto* t = dynamic_cast<TTrackBar*>(c)) m.Position = t->Position();
  if (auto keep = OnChanged) keep(Name);
  ToControls();
}

void TIEDlgView::ToControls()
{
  if (FSyncing) return;
  FSyncing = true;
  for (size_t i = 0; i < FOrder.size(); ++i) {
    const std::string& name = FOrder[i];
    const TIEDlgCtl* m = FModel.Find(name);
    if (m == nullptr) continue;
    TControl* c = FEntries[i].Ctl;
    const TIEDlgKind kind = FEntries[i].Kind;
    const auto named = FNames.find(name);
    const TIEDlgCtl* state =
        named != FNames.end() && FModel.Find(named->second) ? FModel.Find(named->second) : m;
    if (kind != dkSheet && kind != dkHost) {
      c->SetVisible(state->Visible);
      c->SetEnabled(state->Enabled);
    }
    c->Hint = state->Hint;
    c->ShowHint = !state->Hint.empty();
    if (m->Top >= 0 && m->Top != c->Top()) c->SetTop(m->Top);
    if (auto* l = dynamic_cast<TLabel*>(c)) {
      l->SetCaption(m->Text);
      // Labels size themselves to their text.
      l->SetWidth(ControlTextWidth(l, m->Text) + 2);
    } else if (auto* e = dynamic_cast<TEdit*>(c)) {
      if (e->Text() != m->Text) e->SetText(m->Text);
    } else if (auto* b = dynamic_cast<TComboBox*>(c)) {
      bool same = b->Items()->Count() == int(m->Items.size());
      for (int i = 0; same && i < b->Items()->Count(); ++i)
        same = b->Items()->Strings(i) == m->Items[size_t(i)];
      if (!same) {
        b->Items()->Clear();
        for (const std::string& it : m->Items)
          b->Items()->Add(it);
      }
      b->SetItemIndex(m->ItemIndex);
    } else if (auto* b = dynamic_cast<TCheckBox*>(c)) {
      b->SetCaption(m->Text);
      if (b->Checked() != m->Checked) b->SetChecked(m->Checked);
    } else if (auto* t = dynamic_cast<TTrackBar*>(c)) {
      t->SetPosition(m->Position);
    } else if (auto* g = dynamic_cast<TGroupBox*>(c)) {
      g->SetCaption(m->Text);
    } else if (auto* b = dynamic_cast<TButton*>(c)) {
      b->SetCaption(m->Text);
    } else if (auto* s = dynamic_cast<TSpeedButton*>(c)) {
      if (!m->Text.empty()) s->SetCaption(m->Text);
      if (s->GroupIndex() != 0) s->SetDown(m->Checked);
    } else if (auto* t = dynamic_cast<TTabSheet*>(c)) {
      t->SetCaption(m->Text);
      t->SetTabVisible(m->Visible);
    } else if (kind == dkSwatch) {
      c->SetColor(m->Color);
    } else if (auto* p = dynamic_cast<TProgressBar*>(c)) {
      p->SetPosition(m->Position);
    }
  }
  FitTexts();
  FSyncing = false;
}

void TIEDlgView::SetActivePage(int Page)
{
  for (const auto& [name, kind] : FKind) {
    if (kind != dkPages) continue;
    auto* p = dynamic_cast<TPageControl*>(FCtl[name]);
    FSyncing = true;
    if (Page >= 0 && Page < p->PageCount()) p->SetActivePageIndex(Page);
    FSyncing = false;
  }
}

// The width the text of FOrder[I]'s control needs (0 for controls without one).
int TIEDlgView::Need(size_t I) const
{
  const TIEDlgCtl* m = FModel.Find(FOrder[I]);
  if (m == nullptr || !m->Visible) return 0;
  TControl* c = FEntries[I].Ctl;
  const TIEDlgKind kind = FEntries[I].Kind;
  switch (kind) {
  case dkLabel:
    return m->Text.empty() ? 0 : ControlTextWidth(c, m->Text);
  case dkCheck:
  case dkButton:
  case dkGroup:
  case dkSpeed:
    return m->Text.empty() ? 0 : ControlTextWidth(c, m->Text) + Padding(kind);
  case dkCombo: {
    int w = 0;
    for (const std::string& it : m->Items)
      w = std::max(w, ControlTextWidth(c, it) + 26); // the arrow's room
    return w;
  }
  default:
    return 0;
  }
}

// The nearest visible control to the right of C whose rows overlap C's, among the entries
// Among (every entry when null).
TControl* TIEDlgView::NextOnRow(TControl* C, const std::vector<size_t>* Among) const
{
  TControl* best = nullptr;
  const auto consider = [&](const TEntry& e) {
    TControl* s = e.Ctl;
    if (s == C || s->Parent() != C->Parent() || !s->Visible() || e.Kind == dkSheet) return;
    if (s->Left() <= C->Left() || s->Top() >= C->Top() + C->Height() || s->Top() + s->Height() <= C->Top())
      return;
    if (best == nullptr || s->Left() < best->Left()) best = s;
  };
  if (Among == nullptr) {
    for (const TEntry& e : FEntries)
      consider(e);
  } else {
    for (size_t i : *Among)
      consider(FEntries[i]);
  }
  return best;
}

void TIEDlgView::ShiftRight(TControl* C, int From, int Delta)
{
  // What stands right of From on C's row moves; so does what was designed in one column with
  // something that moves, and what stands right of it on its own row (a separator as high as
  // the tool bar takes the rows beside it along). Columns and grids stay aligned.
  const auto overlaps = [](TControl* a, TControl* b) {
    return a->Top() < b->Top() + b->Height() && b->Top() < a->Top() + a->Height();
  };
  struct TMoving
  {
    TControl* Ctl;
    int From;       // the left it was moved from
    int DesignLeft; // its designed left
  };
  std::vector<TMoving> moving;
  std::vector<bool> taken(FEntries.size());
  // A control stands in FOrder once or more (a name given twice): taken once.
  const auto take = [&](size_t i) {
    TControl* s = FEntries[i].Ctl;
    if (s == C || s->Parent() != C->Parent() || FEntries[i].Kind == dkSheet) return false;
    for (size_t j = 0; j < FEntries.size(); ++j)
      if (taken[j] && FEntries[j].Ctl == s) return false;
    taken[i] = true;
    moving.push_back({s, s->Left(), FEntries[i].Design->Left});
    return true;
  };
  for (size_t i = 0; i < FEntries.size(); ++i) {
    TControl* s = FEntries[i].Ctl;
    if (s->Left() >= From && overlaps(s, C)) take(i);
  }
  for (bool more = true; more;) {
    more = false;
    for (size_t k = 0; k < FEntries.size(); ++k) {
      if (taken[k]) continue;
      TControl* s = FEntries[k].Ctl;
      for (size_t i = 0; i < moving.size(); ++i) {
        const bool row = s->Left() >= moving[i].From && overlaps(s, moving[i].Ctl);
        const bool column = FEntries[k].Design->Left == moving[i].DesignLeft;
        if ((row || column) && take(k)) {
          more = true;
          break;
        }
      }
    }
  }
  for (const TMoving& m : moving)
    m.Ctl->SetLeft(m.Ctl->Left() + Delta);
}

void TIEDlgView::GrowParents()
{
  for (bool grew = true; grew;) {
    grew = false;
    for (const TEntry& e : FEntries) {
      TControl* c = e.Ctl;
      if (!c->Visible() || e.Kind == dkSheet) continue;
      TWinControl* p = c->Parent();
      if (p == nullptr) continue;
      // A control flush with its parent's edge fills it (a tool bar, a sizeable window's page)
      // and follows the parent's size: growing the parent for it would never end.
      if (c->Left() + c->Width() == p->ClientWidth()) continue;
      const int over = c->Left() + c->Width() + e.Design->Gap - p->ClientWidth();
      if (over <= 0) continue;
      // A page grows with its page control.
      TControl* grow = dynamic_cast<TTabSheet*>(p) ? static_cast<TControl*>(p->Parent()) : p;
      if (grow == nullptr) continue;
      const int oldRight = grow->Left() + grow->Width();
      grow->SetWidth(grow->Width() + over);
      if (grow != FForm.get()) ShiftRight(grow, oldRight, over);
      grew = true;
    }
  }
}

void TIEDlgView::FitTexts()
{
  // Runs after every change of the model. What it reads stays put while it moves controls:
  // the widths the texts need, and which visible controls share a parent. Both are found once,
  // so a label looks for its neighbour among its own parent's controls only.
  const size_t n = FEntries.size();
  std::vector<int> needs(n);
  for (size_t i = 0; i < n; ++i)
    needs[i] = Need(i);
  std::map<const TWinControl*, std::vector<size_t>> byParent;
  for (size_t i = 0; i < n; ++i) {
    const TEntry& e = FEntries[i];
    if (e.Kind != dkSheet && e.Ctl->Visible()) byParent[e.Ctl->Parent()].push_back(i);
  }
  static const std::vector<size_t> none;
  for (size_t i = 0; i < n; ++i) {
    TControl* c = FEntries[i].Ctl;
    int need = needs[i];
    if (need == 0) continue;
    if (FEntries[i].Kind == dkLabel) {
      const auto siblings = byParent.find(c->Parent());
      TControl* next = NextOnRow(c, siblings == byParent.end() ? &none : &siblings->second);
      const int end = c->Left() + need + 4;
      if (next && end > next->Left()) ShiftRight(c, next->Left(), end - next->Left());
      continue;
    }
    // Buttons designed as one column (same parent, place and width) keep one width: the
    // widest caption's.
    if (FEntries[i].Kind == dkButton) {
      const TDesign& d = *FEntries[i].Design;
      for (size_t j = 0; j < n; ++j)
        if (FEntries[j].Kind == dkButton) {
          const TDesign& o = *FEntries[j].Design;
          if (o.Left == d.Left && o.Width == d.Width && o.Parent == d.Parent) need = std::max(need, needs[j]);
        }
    }
    if (need > c->Width()) {
      const int oldRight = c->Left() + c->Width();
      const int d = need - c->Width();
      c->SetWidth(need);
      ShiftRight(c, oldRight, d);
    }
  }
  GrowParents();
}

std::vector<std::pair<std::string, std::string>> TIEDlgView::CutTexts() const
{
  std::vector<std::pair<std::string, std::string>> cut;
  for (size_t i = 0; i < FOrder.size(); ++i) {
    const std::string& name = FOrder[i];
    const TIEDlgCtl* m = FModel.Find(name);
    const int need = Need(i);
    if (m == nullptr || need == 0) continue;
    TControl* c = FEntries[i].Ctl;
    const std::string text = FEntries[i].Kind == dkCombo ? "items" : m->Text;
    if (FEntries[i].Kind == dkLabel) {
      TControl* next = NextOnRow(c);
      const int room = c->Parent() ? c->Parent()->ClientWidth() : FForm->Width();
      if (c->Left() + need > room || (next && c->Left() + need > next->Left()))
        cut.emplace_back(name, m->Text);
    } else if (need > c->Width()) {
      cut.emplace_back(name, text);
    }
  }
  return cut;
}
