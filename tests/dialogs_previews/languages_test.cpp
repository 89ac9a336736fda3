#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iewords.h"
#include "imaging/dialogs/iepreviews.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"
#include "tests/support/magick.h"

namespace {
const char* kLanguageNames[] = {
    "system",     "English", "Italian", "German", "Spanish", "French",
    "Portuguese", "Greek",   "Russian", "Dutch",  "Swedish", "Polish",
    "Japanese",   "Czech",   "Finnish", "Farsi",  "Chinese", "Chinese (traditional)",
    "user"};

// The text a control shows and the width it needs for it, or an empty text for others.
std::string TextOf(TControl* C, int& Needed)
{
  Needed = 0;
  QWidget* inner = nullptr;
  for (QObject* o : C->Widget()->children())
    if (auto* w = qobject_cast<QWidget*>(o)) {
      inner = w;
      break;
    }
  if (!inner) return "";
  std::string text;
  if (auto* l = dynamic_cast<TLabel*>(C)) text = l->Caption();
  if (auto* b = dynamic_cast<TButton*>(C)) text = b->Caption();
  if (auto* b = dynamic_cast<TCheckBox*>(C)) text = b->Caption();
  if (auto* b = dynamic_cast<TSpeedButton*>(C)) text = b->Caption();
  if (auto* g = dynamic_cast<TGroupBox*>(C)) {
    text = g->Caption();
    // A group box's title shares its top edge with the frame's corners.
    const QFontMetrics fm(inner->font());
    Needed = fm.horizontalAdvance(QString::fromStdString(text)) + 16;
    return text;
  }
  if (text.empty()) return "";
  if (dynamic_cast<TButton*>(C) || dynamic_cast<TSpeedButton*>(C)) {
    QString t = QString::fromStdString(text);
    Needed = QFontMetrics(inner->font()).horizontalAdvance(t.remove(QLatin1Char('&'))) + 12;
  } else {
    Needed = inner->sizeHint().width();
  }
  return text;
}

// A control by its kind and place.
std::string Where(TControl* C)
{
  std::string kind = dynamic_cast<TLabel*>(C)      ? "label"
                     : dynamic_cast<TButton*>(C)   ? "button"
                     : dynamic_cast<TCheckBox*>(C) ? "check box"
                     : dynamic_cast<TGroupBox*>(C) ? "group box"
                                                   : "control";
  if (!C->Name().empty()) kind += " " + C->Name();
  return kind + " at " + std::to_string(C->Left()) + "," + std::to_string(C->Top());
}

void Walk(TWinControl* Parent, const std::function<void(TControl*)>& Fn)
{
  for (int i = 0; i < Parent->ControlCount(); ++i) {
    TControl* c = Parent->Controls(i);
    Fn(c);
    if (auto* w = dynamic_cast<TWinControl*>(c)) Walk(w, Fn);
  }
}
} // namespace

// Every page in every language: no text is cut by its control, and no label runs into the
// control beside it. With IE_PREVIEWS_SHEETS set to a folder, one contact sheet per language
// (the fourteen pages) is written there.
TEST(PreviewsLanguages, NoTextIsCutInAnyLanguage)
{
  IEEnsureInitialized();
  const char* sheets = getenv("IE_PREVIEWS_SHEETS");
  std::set<std::string> cut;
  // The default preview font, then a larger one, given after the language as DoPreviews does.
  for (const int fontHeight : {-11, -14})
    for (int lang = msEnglish; lang <= msChineseTraditional; ++lang) {
      TIPDialogParams record;
      TfPreviews d(nullptr);
      d.VavevOd1->GetIEBitmap()->Assign(PhotoLike(120, 90).get());
      // The designed places, before a translation widened anything.
      std::vector<std::pair<TControl*, int>> designed;
      Walk(&d, [&](TControl* c) { designed.emplace_back(c, c->Left()); });
      d.PreviewEffects = PreviewEffectBit(peAll);
      d.ParamRecord = &record;
      d.SetLanguage(static_cast<TMsgLanguage>(lang));
      TFont font;
      font.SetHeight(fontHeight);
      d.Font()->Assign(&font);
      d.FormActivate();
      const std::string language =
          std::string(kLanguageNames[lang]) + (fontHeight == -11 ? "" : " (large font)");
      QImage sheet;
      if (sheets) sheet = QImage(4 * d.Width(), 4 * d.Height(), QImage::Format_RGB32);
      for (int page = 0; page < PreviewsPageCount; ++page) {
        const TPreviewsTag tag = PreviewsPages[page].Tag;
        d.PageControl1->SetActivePage(d.Sheet(tag));
        d.PageControl1Change();
        auto check = [&](TControl* c) {
          if (!c->Visible()) return;
          TWinControl* parent = c->Parent();
          for (TWinControl* p = parent; p; p = p->Parent())
            if (auto* sheet = dynamic_cast<TTabSheet*>(p); sheet && sheet != d.PageControl1->ActivePage())
              return;
          if (auto* list = dynamic_cast<TCheckListBox*>(c)) {
            // Every item of a check list shows, whole.
            if (ControlTextWidth(list) > list->Width() || ControlTextHeight(list) > list->Height())
              cut.insert(language + ": " + PreviewsPages[page].Caption + " page, check list at " +
                         std::to_string(list->Left()) + "," + std::to_string(list->Top()) + " \"" +
                         list->Items()->Strings(0) + "...\" does not show all its items");
            if (parent && list->Top() + list->Height() > parent->Height())
              cut.insert(language + ": check list at " + std::to_string(list->Left()) +
                         " ends below its group");
          }
          int needed = 0;
          const std::string text = TextOf(c, needed);
          if (text.empty()) return;
          const std::string where = std::string(PreviewsPages[page].Caption) + " page, " + Where(c);
          if (needed > c->Width())
            cut.insert(language + ": " + where + " \"" + text + "\" needs " + std::to_string(needed) +
                       " px, has " + std::to_string(c->Width()));
          if (parent && c->Left() + std::min(needed, c->Width()) > parent->Width())
            cut.insert(language + ": " + where + " \"" + text + "\" ends past its parent");
          if (dynamic_cast<TLabel*>(c) && parent)
            for (int i = 0; i < parent->ControlCount(); ++i) {
              TControl* o = parent->Controls(i);
              if (o == c || !o->Visible() || o->Left() <= c->Left()) continue;
              const bool sameRow = o->Top() < c->Top() + c->Height() && c->Top() < o->Top() + o->Height();
              if (sameRow && c->Left() + needed > o->Left())
                cut.insert(language + ": " + where + " \"" + text + "\" runs into " + Where(o));
            }
        };
        Walk(&d, check);
        if (sheets) {
          QPainter p(&sheet);
          p.drawPixmap((page % 4) * d.Width(), (page / 4) * d.Height(), d.Widget()->grab());
        }
      }
      // Controls designed in one column of their parent stay in one column.
      for (const auto& [a, left] : designed)
        for (const auto& [b, other] : designed)
          if (a < b && left == other && a->Parent() == b->Parent() && a->Left() != b->Left() &&
              !dynamic_cast<TTabSheet*>(a) && !dynamic_cast<TTabSheet*>(b))
            cut.insert(language + ": " + Where(a) + " and " + Where(b) + " were designed in one column");
      if (sheets)
        sheet.save(QString::fromStdString(std::string(sheets) + "/previews-" + std::to_string(lang) +
                                          (fontHeight == -11 ? "" : "-large") + ".png"));
    }
  std::string all;
  for (const std::string& c : cut)
    all += c + "\n";
  EXPECT_TRUE(cut.empty()) << cut.size() << " cut texts:\n" << all;
}

// The dialog follows its language's direction as every dialog of the library does: a Farsi one
// is mirrored (OK on the left, the source view on the right, the toolkit's controls reading
// right to left) with its views' pictures as they are; an English one is not.
TEST(PreviewsLanguages, AFarsiDialogIsMirrored)
{
  IEEnsureInitialized();
  for (TMsgLanguage lang : {msEnglish, msFarsi}) {
    const bool rtl = lang == msFarsi;
    TfPreviews d(nullptr);
    d.SetLanguage(lang);
    const int w = d.ClientWidth();
    for (TControl* c : {static_cast<TControl*>(d.Button1), static_cast<TControl*>(d.VavevOd1),
                        static_cast<TControl*>(d.PageControl1), static_cast<TControl*>(d.chkLockPreview)})
      EXPECT_EQ(c->Widget()->x(), rtl ? w - c->Left() - c->Width() : c->Left())
          << int(lang) << " " << c->Name();
    EXPECT_EQ(d.Button1->Widget()->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    EXPECT_EQ(d.VavevOd1->Widget()->layoutDirection(), Qt::LeftToRight);
    // A field on a page, mirrored within its page.
    TControl* field = d.Edit1;
    EXPECT_EQ(field->Widget()->x(),
              rtl ? field->Parent()->Width() - field->Left() - field->Width() : field->Left());
  }
}

// Every tab speaks the dialog's language: a tab keeps its English caption only where it is an
// abbreviation (HSV, FFT) or where the language's own word table has the English word.
TEST(PreviewsLanguages, NoTabStaysInEnglish)
{
  IEEnsureInitialized();
  const auto captions = [](TMsgLanguage L) {
    TfPreviews d(nullptr);
    d.SetLanguage(L);
    std::vector<std::string> out;
    for (const TPreviewsPageInfo& page : PreviewsPages)
      out.push_back(d.Sheet(page.Tag)->Caption());
    return out;
  };
  const std::vector<std::string> english = captions(msEnglish);
  std::string wrong;
  for (TMsgLanguage L : {msGerman, msRussian, msJapanese, msFarsi}) {
    std::set<std::string> shared;
    for (int w = 0; w < IEMSG_WORD_COUNT; ++w)
      if (iemsg(TMsgLanguageWords(w), L) == iemsg(TMsgLanguageWords(w), msEnglish))
        shared.insert(iemsg(TMsgLanguageWords(w), L));
    const std::vector<std::string> own = captions(L);
    for (size_t i = 0; i < own.size(); ++i) {
      const bool abbreviation =
          std::all_of(own[i].begin(), own[i].end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      if (own[i] == english[i] && !abbreviation && !shared.count(own[i]))
        wrong += std::string(kLanguageNames[L]) + ": \"" + own[i] + "\"; ";
    }
  }
  EXPECT_EQ(wrong, "");
}
