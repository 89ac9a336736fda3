// The settings dialogs of the graph's pieces: a form of labelled sliders, lists and read-only
// lines built from PropertyItems, applied when closed with OK.
#include <algorithm>

#include "imaging/acquire/iedshow.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

// Turns a piece of the graph into a list of editable or read-only settings and shows them in a
// modal dialog. A request by page picks the piece, connecting the graph first if there is none,
// and goes on to the filter or pin variant. Both collect the settings with PropertyItems, and stop
// there when the list is empty or only a check was asked for. ShowItems then builds one control
// per setting and, on OK, passes the changed values to each setting's Apply. Those callbacks act
// on the live object and its device, so both must outlast the dialog.
std::function<void(TForm*)> IEDShowPropertyPagesShown;

namespace {
// Cuts to tenths rather than rounding: 12345678 units are 1234 ms, shown as "1.2 s".
std::string Seconds(int64_t Units100ns)
{
  const int64_t ms = Units100ns / 10000;
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}
} // namespace

// The piece is recognised by comparing its pointer with the object's own fields, so a copy of a
// TIEFilter would match nothing. A piece without a branch here, such as the audio compressor,
// gives an empty list, which the callers answer with false.
std::vector<TIEDirectShow::TPropertyItem> TIEDirectShow::PropertyItems(TIEFilter* Filter,
                                                                       TIEPropertyPagesType Kind)
{
  std::vector<TPropertyItem> items;
  if (Filter == nullptr) {
    return items;
  }
  if (Filter == VideoInputFilter.get() && StreamConfig != nullptr) {
    if (Kind == ietFilter) {
      for (const TV4L2Control& c : IEV4L2Controls(*StreamConfig)) {
        // The callback keeps a plain pointer to the device, so the items must not be used after
        // StreamConfig is replaced or released.
        TV4L2Device* dev = StreamConfig.get();
        const uint32_t id = c.Id;
        items.push_back({c.Name, c.Minimum, c.Maximum, c.Value, {}, "", [dev, id](int32_t v) {
                           IEV4L2SetControl(*dev, id, v);
                         }});
      }
    } else if (Kind == ietOutput && GetVideoFormatsCount() > 0) {
      // A Value of -1 stands until a listed format matches the current one, and leaves the list
      // without a selection.
      TPropertyItem f{"Capture format", 0, 0, -1, {}, "", nullptr};
      std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> sizes;
      int32_t w = 0, h = 0;
      std::string now;
      GetCurrentVideoFormat(w, h, now);
      for (const auto& v : VideoFormats) {
        const std::string text =
            v->Format + " " + std::to_string(v->MaxWidth) + " x " + std::to_string(v->MaxHeight);
        if (v->Format == now && v->MaxWidth == w && v->MaxHeight == h) {
          // Taken before the push below, so the size is the index this entry is about to get.
          f.Value = int32_t(f.Choices.size());
        }
        f.Choices.push_back(text);
        sizes.push_back({v->Format, {v->MaxWidth, v->MaxHeight}});
      }
      // The sizes are captured by value, so an index still means the entry the user saw even if
      // VideoFormats is refilled. The range test also turns away -1.
      f.Apply = [this, sizes](int32_t i) {
        if (i >= 0 && size_t(i) < sizes.size()) {
          SetCurrentVideoFormat(sizes[size_t(i)].second.first, sizes[size_t(i)].second.second,
                                sizes[size_t(i)].first);
        }
      };
      items.push_back(std::move(f));
    }
  } else if (Filter == VideoCodecFilter.get() && VideoCompression != nullptr && Kind == ietFilter) {
    // The slider works in whole percent: 0.75 becomes 75 and is divided back to 0.75 on Apply. A
    // negative quality shows as 0.
    items.push_back({"Quality",
                     0,
                     100,
                     int32_t(std::max(GetVideoCodecQuality(), 0.0) * 100 + 0.5),
                     {},
                     "",
                     [this](int32_t v) { SetVideoCodecQuality(v / 100.0); }});
  } else if (Filter == CrossbarFilter.get() && Crossbar != nullptr && Kind == ietFilter) {
    TPropertyItem in{"Video input", 0, 0, GetInputSource(), {}, "", [this](int32_t i) { SetInputSource(i); }};
    for (int i = 0; i < VideoInputSources.Count(); ++i) {
      in.Choices.push_back(VideoInputSources.Strings(i));
    }
    items.push_back(std::move(in));
  } else if (Filter == TunerFilter.get() && Tuner != nullptr && Kind == ietFilter) {
    items.push_back(
        {"Channel", 0, 69, GetVideoTunerChannel(), {}, "", [this](int32_t c) { SetVideoTunerChannel(c); }});
  } else if (Filter == SourceFilter.get() && Graph != nullptr && Kind != ietInput) {
    int32_t w = 0, h = 0;
    std::string name;
    GetCurrentVideoFormat(w, h, name);
    if (Kind == ietFilter) {
      // Seconds needs 100 ns units, so the duration is read in tfTime and the caller's time format
      // is put back afterwards.
      const TIETimeFormat was = GetXTimeFormat();
      SetXTimeFormat(tfTime);
      const int64_t t = GetDuration();
      SetXTimeFormat(was);
      items.push_back({"File", 0, 0, 0, {}, SourceFileName, nullptr});
      items.push_back({"Duration", 0, 0, 0, {}, Seconds(t), nullptr});
    }
    items.push_back({"Video", 0, 0, 0, {}, std::to_string(w) + " x " + std::to_string(h), nullptr});
    const int64_t a = GetAverageTimePerFrame();
    // The test keeps a zero frame time out of the division. A frame time of 400000 gives "25.000"
    // after the cut to six characters.
    if (a > 0) {
      items.push_back(
          {"Frames per second", 0, 0, 0, {}, std::to_string(10000000.0 / double(a)).substr(0, 6), nullptr});
    }
  }
  return items;
}

bool TIEDirectShow::ShowPropertyPages(TIEPropertyPages Which, TIEPropertyPagesType Kind, bool CheckOnly)
{
  // This happens for CheckOnly too, since the pieces can only be looked up once the graph is
  // connected.
  if (Graph == nullptr) {
    Connect();
  }
  TIEFilter* filter = nullptr;
  switch (Which) {
  case iepVideoInput:
    // With no capture device the file source stands in, so the same page describes the file being
    // played.
    filter = VideoInputFilter ? VideoInputFilter.get() : SourceFilter.get();
    break;
  case iepAudioInput:
    filter = AudioInputFilter ? AudioInputFilter.get() : SourceFilter.get();
    break;
  case iepVideoCodec:
    filter = VideoCodecFilter.get();
    break;
  case iepAudioCodec:
    filter = AudioCodecFilter.get();
    break;
  case iepVideoInputSource:
    filter = CrossbarFilter.get();
    break;
  case iepTuner:
    filter = TunerFilter.get();
    break;
  }
  if (filter == nullptr) {
    return false;
  }
  return Kind == ietFilter ? ShowFilterPropertyPages(filter, CheckOnly)
                           : ShowPinPropertyPages(filter, Kind, CheckOnly);
}

bool TIEDirectShow::ShowPinPropertyPages(TIEFilter* Filter, TIEPropertyPagesType Kind, bool CheckOnly)
{
  if (Filter == nullptr || Kind == ietFilter) {
    return false;
  }
  std::vector<TPropertyItem> items = PropertyItems(Filter, Kind);
  // A check gets its answer from the list alone, without creating any window.
  if (items.empty() || CheckOnly) {
    return !items.empty();
  }
  return ShowItems(Filter, Kind, std::move(items));
}

bool TIEDirectShow::ShowItems(TIEFilter* Filter, TIEPropertyPagesType Kind, std::vector<TPropertyItem> items)
{
  TForm form(nullptr);
  form.SetCaption((Filter->FriendlyName.empty() ? Filter->Name : Filter->FriendlyName) +
                  (Kind == ietInput    ? " (input)"
                   : Kind == ietOutput ? " (output)"
                                       : ""));
  // Runs parallel to items: editors[i] edits items[i], which the OK loop relies on.
  std::vector<TControl*> editors;
  int top = 8;
  for (const TPropertyItem& item : items) {
    auto* label = new TLabel(&form);
    label->SetParent(&form);
    label->SetBounds(8, top + 4, 150, 20);
    label->SetCaption(item.Caption);
    TControl* editor = nullptr;
    // Choices are tested first because a choice item also has an Apply and would otherwise become
    // a slider. An item with neither is read-only text.
    if (!item.Choices.empty()) {
      auto* combo = new TComboBox(&form);
      combo->SetStyle(csDropDownList);
      for (const std::string& c : item.Choices) {
        combo->Items()->Add(c);
      }
      combo->SetItemIndex(item.Value);
      editor = combo;
    } else if (item.Apply) {
      auto* bar = new TTrackBar(&form);
      bar->SetMin(item.Min);
      bar->SetMax(item.Max);
      bar->SetPosition(item.Value);
      editor = bar;
    } else {
      auto* text = new TLabel(&form);
      text->SetCaption(item.Text);
      editor = text;
    }
    editor->SetParent(&form);
    editor->SetBounds(164, top, 240, 24);
    editors.push_back(editor);
    // Each row takes 32 pixels. Two rows end with top at 72, which puts the buttons at 80 and
    // makes the client area 114 high.
    top += 32;
  }
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetCaption("OK");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  ok->SetBounds(244, top + 8, 76, 26);
  auto* cancel = new TButton(&form);
  cancel->SetParent(&form);
  cancel->SetCaption("Cancel");
  cancel->SetModalResult(mrCancel);
  cancel->SetBounds(328, top + 8, 76, 26);
  form.SetBorderStyle(bsDialog);
  form.SetPosition(poScreenCenter);
  form.SetClientWidth(412);
  form.SetClientHeight(top + 42);
  if (IEDShowPropertyPagesShown) {
    IEDShowPropertyPagesShown(&form);
  }
  if (form.ShowModal() == mrOk) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].Apply) {
        continue;
      }
      int32_t v = items[i].Value;
      if (auto* combo = dynamic_cast<TComboBox*>(editors[i])) {
        v = combo->ItemIndex();
      } else if (auto* bar = dynamic_cast<TTrackBar*>(editors[i])) {
        v = bar->Position();
      }
      // Untouched settings are not written back, so OK alone does not disturb the device, and a
      // list still at -1 is skipped.
      if (v != items[i].Value) {
        items[i].Apply(v);
      }
    }
  }
  // The answer means the dialog was shown; Cancel gives true as well.
  return true;
}

bool TIEDirectShow::ShowFilterPropertyPages(TIEFilter* Filter, bool CheckOnly)
{
  if (Filter == nullptr) {
    return false;
  }
  std::vector<TPropertyItem> items = PropertyItems(Filter, ietFilter);
  if (items.empty() || CheckOnly) {
    return !items.empty();
  }
  return ShowItems(Filter, ietFilter, std::move(items));
}
