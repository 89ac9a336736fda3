// In-place text editing of the vector view: a text object is edited in a frameless TIEEdit and a
// memo in the formatted text editor, each placed over its object at the view's zoom; closing
// the editor stores the text back into the object.
//
// The memo editor works on copies of the memo's text, format indexes and formats, handed back
// when it closes: the object stays whole while it is edited (an undo step or a save taken
// meanwhile sees the text as it was before the editing began).
#include <algorithm>
#include <cmath>

#include "imaging/core/ieutils.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/streams.h"

namespace {
std::string FaceName(const TIEVObject& O)
{
  if (!O.LogFont) return std::string();
  return std::string(O.LogFont->lfFaceName, strnlen(O.LogFont->lfFaceName, LF_FACESIZE));
}

std::string WithoutCR(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}
} // namespace

void TVavevOdVect::EnsureEditors()
{
  if (FTextEdit) return;
  FTextEdit = new TIEEdit(this);
  FTextEdit->SetVisible(false);
  FMemoEdit = new TIETextControl(this);
  FMemoEdit->SetVisible(false);
  FMemoEdit->OnCursorMoved = FOnTextEditCursorMoved;
}

TIEEdit* TVavevOdVect::TextEditor()
{
  EnsureEditors();
  return FTextEdit;
}

TIETextControl* TVavevOdVect::MemoEditor()
{
  EnsureEditors();
  return FMemoEdit;
}

void TVavevOdVect::SetObjTextEditMode(int32_t hobj)
{
  hobj = FStore.Resolve(hobj);
  if (hobj == FTextEditHandle || hobj < 0 || !FStore.GetObj(hobj)) return;
  // Closing the open editor and the selection's change fire events whose handlers may free
  // the view or remove the object.
  const auto life = Life();
  CancelInteracts();
  if (life.expired()) return;
  UnSelAllObjectsNU();
  if (life.expired() || !FStore.GetObj(hobj)) return;
  AddSelObjectEx(hobj);
  if (life.expired() || !FStore.GetObj(hobj)) return;
  FTextEditHandle = hobj;
  ActivateTextEdit();
  if (!life.expired()) Update();
}

void TVavevOdVect::ActivateTextEdit()
{
  TIEVObject* o = FStore.GetObj(FTextEditHandle);
  if (FTextEditHandle < 0 || !o || !o->TextEditable || (o->Kind != iekTEXT && o->Kind != iekMEMO)) {
    FTextEditHandle = -1;
    // No edit begins: nothing of an insertion's or a former edit's undo is kept for it.
    FEditUndoPending = FEditNew = false;
    FEditNewSerial = 0;
    FEditUndo.clear();
    FEditPushedOut.clear();
    return;
  }
  const auto life = Life();
  EnsureEditors();
  if (o->Kind == iekTEXT) {
    FEditorKind = iekTEXT;
    FTextEdit->SetParent(this);
    FTextEdit->SetFrame(false);
    UpdateTextEdit();
    FTextEdit->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { TextEditKeyDown(S, K, Sh); };
    FTextEdit->OnChange = [this](TObject* S) { TextEditOnChange(S); };
    FTextEdit->SetEditText(o->Text);
    if (life.expired()) return;
    // Shown first: a hidden window takes no focus.
    FTextEdit->Show();
    FTextEdit->SetFocus();
  } else {
    FEditorKind = iekMEMO;
    FMemoEdit->BackBitmap = BackBuffer();
    FMemoEdit->SetParent(this);
    UpdateTextEdit();
    FMemoEdit->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { MemoEditKeyDown(S, K, Sh); };
    FMemoEdit->TextBuf = Cp1252FromUtf8(o->Text);
    FMemoEdit->TextLen = int32_t(std::min<size_t>(FMemoEdit->TextBuf.size(), INT32_MAX - 1));
    FMemoEdit->CharIndexes = o->MemoCharIndexes ? *o->MemoCharIndexes : std::vector<int32_t>();
    FMemoEdit->CharInfos = o->MemoCharInfo ? *o->MemoCharInfo : std::vector<TIECharInfo>();
    FMemoEdit->Init();
    FMemoEdit->Show();
    FMemoEdit->SetFocus();
  }
  if (!FReopeningEdit) BeginEditUndo();
  if (auto keep = OnActivateTextEdit) keep(this);
}

void TVavevOdVect::UpdateTextEdit()
{
  TIEVObject* o = FStore.GetObj(FTextEditHandle);
  if (FTextEditHandle < 0 || !o || !FTextEdit || !FMemoEdit) return;
  const int32_t L = XBmp2Scr(o->x1), T = YBmp2Scr(o->y1), R = XBmp2Scr(o->x2), B = YBmp2Scr(o->y2);
  const int32_t w = SatInt32(std::max<int64_t>(0, int64_t(R) - L)),
                h = SatInt32(std::max<int64_t>(0, int64_t(B) - T));
  if (FEditorKind == iekTEXT) {
    FTextEdit->SetBounds(L, T, w, h);
    TFont* f = FTextEdit->Font();
    f->SetColor(o->PenColor);
    FTextEdit->SetEditColor(o->BrushStyle == bsSolid ? o->BrushColor : Background());
    const int32_t lfh = o->LogFont ? o->LogFont->lfHeight : 0;
    f->SetHeight(lfh != 0 ? SatInt32(lfh * ZoomD100Y(), TRound::Trunc) : h);
    f->SetName(FaceName(*o));
    f->SetStyle(GetObjFontStyles(FTextEditHandle));
  } else if (FEditorKind == iekMEMO) {
    UpdateMemoEdit(*o);
    FMemoEdit->SetBounds(L, T, SatInt32(int64_t(w) + 1), SatInt32(int64_t(h) + 1));
  }
}

void TVavevOdVect::UpdateMemoEdit(TIEVObject& O)
{
  TIETextControl* m = FMemoEdit;
  m->MarginLeft = O.MemoMarginLeft, m->MarginTop = O.MemoMarginTop;
  m->MarginRight = O.MemoMarginRight, m->MarginBottom = O.MemoMarginBottom;
  m->DefaultFont.SetName(FaceName(O));
  m->DefaultFont.SetStyle(GetObjFontStyles(FTextEditHandle));
  m->DefaultFont.SetColor(O.PenColor);
  m->DefaultFont.SetHeight(O.LogFont ? O.LogFont->lfHeight : 0);
  m->DefaultBack.SetColor(O.BrushColor);
  m->DefaultBack.SetStyle(O.BrushStyle);
  m->FillBrush.SetColor(O.BrushColor);
  m->FillBrush.SetStyle(O.BrushStyle);
  m->DefaultAlign = O.TextAlign;
  m->SetFontLocked(O.FontLocked);
  m->AutoGrow = O.TextAutoSize;
  m->LineSpace = O.MemoLineSpace;
  m->BorderPen.SetColor(O.MemoBorderColor);
  m->BorderPen.SetStyle(O.MemoBorderStyle);
  m->FixedHeight = O.MemoFixedHeight;
  m->ZoomFactor = Zoom() / 100.0;
}

void TVavevOdVect::TextEditOnChange(TObject*)
{
  TIEVObject* o = FTextEditHandle >= 0 ? FStore.GetObj(FTextEditHandle) : nullptr;
  if (!o || FEditorKind != iekTEXT || !o->TextAutoSize) return;
  TCanvas* c = GetCanvas();
  if (!c) return;
  c->SetFont(FTextEdit->Font());
  const int w = c->TextWidth(FTextEdit->Text()), m = c->TextWidth("M");
  FTextEdit->SetWidth(w);
  o->x2 = SatInt32(int64_t(o->x1) + SatInt32((w + m) / ZoomD100X(), TRound::Trunc));
  Update();
}

void TVavevOdVect::TextEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift)
{
  // The handler may free the view, and the editor (which it owns) with it.
  const auto life = Life();
  if (auto keep = OnTextKeyDown) keep(Sender, Key, Shift);
  if (life.expired()) {
    Key = 0;
    return;
  }
  if (Key == 13) {
    // Closing the editor stores the text and tells of the change once.
    Key = 0;
    CancelInteracts();
  } else if (Key == 27) {
    Key = 0;
    FTextEdit->Perform(WM_UNDO, 0, 0);
    if (NewTextEditEmpty())
      CancelNewTextEdit();
    else
      CancelInteracts();
  }
}

void TVavevOdVect::MemoEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift)
{
  const auto life = Life();
  if (auto keep = OnTextKeyDown) keep(Sender, Key, Shift);
  if (life.expired()) {
    Key = 0;
    return;
  }
  if (Key == 27) {
    Key = 0;
    if (NewTextEditEmpty())
      CancelNewTextEdit();
    else
      CancelInteracts();
  }
}

void TVavevOdVect::KeyDown(uint16_t& Key, TShiftState Shift)
{
  const auto life = Life();
  if (Key == 27 && NewTextEditEmpty()) {
    CancelNewTextEdit();
    if (life.expired()) return;
  } else if (Key == 27) {
    RemoveTextEdit();
    if (life.expired()) return;
    if (FTextEditHandle >= 0) {
      FTextEditHandle = -1;
      Update();
      if (life.expired()) return;
    }
  } else if (Key == 113 && !FStore.SelList.empty()) {
    const int32_t h = FStore.SelList[0];
    const TIEVObject* o = FStore.GetObj(h);
    if (o && (o->Kind == iekTEXT || o->Kind == iekMEMO) && h != FTextEditHandle) {
      RemoveTextEdit();
      if (life.expired()) return;
      FTextEditHandle = h;
      ActivateTextEdit();
      if (life.expired()) return;
      Update();
      if (life.expired()) return;
    }
  }
  TVavevOdView::KeyDown(Key, Shift);
}

void TVavevOdVect::RemoveTextEdit()
{
  if (FTextEditHandle < 0 || FRemovingEdit || FEditorKind == iekNONE) return;
  FRemovingEdit = true;
  // The events at the end may free the view: the flag is left alone then.
  const auto life = Life();
  struct TLeave
  {
    bool& Flag;
    const std::weak_ptr<bool>& Life;
    ~TLeave()
    {
      if (!Life.expired()) Flag = false;
    }
  } leave{FRemovingEdit, life};
  TIEVObject* o = FStore.GetObj(FTextEditHandle);
  // The editor's state at closing, before it is stored.
  const bool ending = !FReopeningEdit && !FDestroying && FEditUndoPending;
  const std::string closing = ending ? EditState() : std::string();
  const TIEVObjectKind kind = FEditorKind;
  FEditorKind = iekNONE;
  if (kind == iekTEXT) {
    FTextEdit->OnChange = nullptr;
    if (o) {
      o->Text = WithoutCR(FTextEdit->Text());
      if (o->TextAutoSize && !FDestroying)
        if (TCanvas* c = GetCanvas()) {
          c->SetFont(FTextEdit->Font());
          o->x2 = SatInt32(int64_t(o->x1) + SatInt32(c->TextWidth(o->Text) / ZoomD100X(), TRound::Trunc));
        }
    }
    FTextEdit->OnKeyDown = nullptr;
    FTextEdit->Hide();
  } else {
    FMemoEdit->RemoveUnreferenced();
    if (o) {
      if (o->TextAutoSize && !FDestroying)
        o->y2 = SatInt32(int64_t(o->y1) + SatInt32(FMemoEdit->ClientHeight() / ZoomD100Y(), TRound::Trunc));
      o->Text = Utf8FromCp1252(
          std::string_view(FMemoEdit->TextBuf).substr(0, size_t(std::max(0, FMemoEdit->TextLen))));
      o->MemoCharIndexes = std::move(FMemoEdit->CharIndexes);
      o->MemoCharInfo = std::move(FMemoEdit->CharInfos);
    }
    FMemoEdit->TextBuf.clear();
    FMemoEdit->TextLen = 0;
    FMemoEdit->CharIndexes.clear();
    FMemoEdit->CharInfos.clear();
    FMemoEdit->BackBitmap = nullptr;
    FMemoEdit->OnKeyDown = nullptr;
    FMemoEdit->Hide();
  }
  if (FDestroying) return;
  // The rectangle is compared as stored now (auto-size sets it on closing).
  if (!FReopeningEdit) EndEditUndo(ending && (closing != FEditRecord || !(EditRect() == FEditRect)));
  if (auto keep = OnDeactivateTextEdit) keep(this);
  if (life.expired()) return;
  if (Showing()) SetFocus();
  DoVectorialChanged();
}

// ---- the edit's undo step ----

// What the open editor holds: its text, and for a memo each run of characters in one format
// with the format's bytes. Two equal states are the same edit, however the memo stored its
// formats before the editor set them out.
std::string TVavevOdVect::EditState()
{
  std::string s;
  if (FEditorKind == iekTEXT) return 'T' + WithoutCR(FTextEdit->Text());
  if (FEditorKind != iekMEMO) return s;
  const TIETextControl& m = *FMemoEdit;
  const auto n = size_t(std::clamp<int32_t>(m.TextLen, 0, int32_t(m.TextBuf.size())));
  s += 'M';
  s.append(m.TextBuf, 0, n);
  int32_t last = -2;
  for (size_t i = 0; i < n; i++) {
    const int32_t k = i < m.CharIndexes.size() ? m.CharIndexes[i] : -1;
    if (k == last) continue;
    last = k;
    uint8_t rec[TIECharInfo::RecordSize] = {};
    if (k >= 0 && size_t(k) < m.CharInfos.size()) m.CharInfos[size_t(k)].Write(rec);
    s.append(reinterpret_cast<const char*>(&i), sizeof i);
    s.append(reinterpret_cast<const char*>(rec + 4), sizeof rec - 4);
  }
  return s;
}

TRect TVavevOdVect::EditRect()
{
  const TIEVObject* o = FStore.GetObj(FTextEditHandle);
  return o ? TRect{o->x1, o->y1, o->x2, o->y2} : TRect{0, 0, -1, -1};
}

void TVavevOdVect::BeginEditUndo()
{
  FEditUndoPending = ObjAutoUndo && !FEditNew;
  FEditUndo.clear();
  FEditRecord.clear();
  if (FEditUndoPending) {
    FEditRecord = EditState();
    FEditRect = EditRect();
    TStringStream s;
    SaveToStreamIEV(&s);
    FEditUndo = s.DataString();
  }
}

void TVavevOdVect::EndEditUndo(bool Changed)
{
  const bool changed = FEditUndoPending && ObjAutoUndo && Changed;
  FEditUndoPending = FEditNew = false;
  FEditNewSerial = 0;
  FEditPushedOut.clear();
  FEditRecord.clear();
  std::string step = std::move(FEditUndo);
  FEditUndo.clear();
  if (!changed) return;
  const size_t limit = size_t(std::max(1, ObjUndoLimit));
  while (FUndo.size() >= limit)
    FUndo.erase(FUndo.begin());
  FUndo.push_back(std::move(step));
  ++FUndoSerial;
}

bool TVavevOdVect::NewTextEditEmpty()
{
  if (!FEditNew || FTextEditHandle < 0) return false;
  if (FEditorKind == iekTEXT) return FTextEdit->Text().empty();
  return FEditorKind == iekMEMO && FMemoEdit->TextLen <= 0;
}

void TVavevOdVect::CancelNewTextEdit()
{
  const auto life = Life();
  const int32_t h = FTextEditHandle;
  const uint64_t serial = FEditNewSerial;
  std::vector<std::string> pushed = std::move(FEditPushedOut);
  CancelInteracts();
  if (life.expired() || !FStore.IsListed(h)) return;
  // The insertion is taken back whole: the object goes without a step of its own, and the
  // insertion's step, when still the newest, goes too with the steps it pushed out put back.
  const bool wasSelected = FStore.IsSel(h);
  FStore.RemoveObjectData(h);
  if (serial != 0 && serial == FUndoSerial && !FUndo.empty()) {
    FUndo.pop_back();
    FUndo.insert(FUndo.begin(), std::make_move_iterator(pushed.begin()),
                 std::make_move_iterator(pushed.end()));
    ++FUndoSerial;
  }
  if (wasSelected && !FireSelect()) return;
  DoVectorialChanged();
  if (!life.expired()) Update();
}

void TVavevOdVect::WndProc(TMessage& M)
{
  const auto life = Life();
  TVavevOdView::WndProc(M);
  if (life.expired()) return;
  if (M.Msg == WM_SETFOCUS) {
    // An editor is open only once both exist.
    if (FEditorKind == iekMEMO && FMemoEdit->Visible() && FMemoEdit->Enabled())
      FMemoEdit->SetFocus();
    else if (FEditorKind == iekTEXT && FTextEdit->Visible() && FTextEdit->Enabled())
      FTextEdit->SetFocus();
    Invalidate();
  } else if (M.Msg == WM_KILLFOCUS) {
    Invalidate();
  }
}

TIEMemoEditCharInfo* TVavevOdVect::MemoEditingGetCharInfo()
{
  auto* info = new TIEMemoEditCharInfo;
  if (FEditorKind == iekMEMO) {
    const TIECharInfo& ci = FMemoEdit->CurCharInfo;
    info->Font->SetName(Utf8FromCp1252(ci.FontNameBytes()));
    info->Font->SetHeight(ci.FontHeight);
    info->Font->SetStyle(ci.FontStyle);
    info->Font->SetColor(ci.FontColor);
    info->Align = TIEAlignment(ci.CharAlign);
  }
  return info;
}

void TVavevOdVect::MemoEditingSetCharInfo(TIEMemoEditCharInfo* Info)
{
  if (FEditorKind != iekMEMO || !Info) return;
  FMemoEdit->SetXFont(Info->Font.get());
  if (TIEAlignment(FMemoEdit->CurCharInfo.CharAlign) != Info->Align) FMemoEdit->InsertAlign(Info->Align);
  FMemoEdit->Update();
  FMemoEdit->SetFocus();
}

TNotifyEvent TVavevOdVect::GetOnTextEditCursorMoved() const
{
  return FMemoEdit ? FMemoEdit->OnCursorMoved : FOnTextEditCursorMoved;
}

void TVavevOdVect::SetOnTextEditCursorMoved(TNotifyEvent Value)
{
  FOnTextEditCursorMoved = Value;
  if (FMemoEdit) FMemoEdit->OnCursorMoved = std::move(Value);
}
