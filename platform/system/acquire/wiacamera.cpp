// Cameras behind the WIA seam, over libgphoto2 (opened at first use by dlopen): the cameras
// gphoto2 detects, plus those named by IEAcqAddCameraPort (a folder on disk seen through
// gphoto2's "Directory Browse" driver is one). A camera's root item holds its folders and files
// as items; a file transfers as its own bytes (the page header names the format its first bytes
// show, the receiver decodes by content: JPEG, PNG, TIFF, the cameras' RAW files...), a
// take-picture command captures and gives the new file's item, and a file item can be deleted.
// Every call on one camera holds that camera's lock: libgphoto2 cameras are not for two threads.
// A thread of each camera waits for its events (a new file: item created; a new folder: tree
// updated) and hands them to the event sink.
#include <gphoto2/gphoto2.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system/acquire/camerasettings.h"
#include "platform/system/acquire/wia.h"

namespace {

// The slice of libgphoto2 this code calls, as pointers that Gphoto() fills by symbol name. No gp_
// function is linked directly, so the program starts on a machine without the library. A new call
// needs both a member here and a matching get line in Gphoto().
struct TGp
{
  GPContext* (*context_new)() = nullptr;
  void (*context_unref)(GPContext*) = nullptr;
  int (*camera_new)(Camera**) = nullptr;
  int (*camera_set_abilities)(Camera*, CameraAbilities) = nullptr;
  int (*camera_set_port_info)(Camera*, GPPortInfo) = nullptr;
  int (*camera_init)(Camera*, GPContext*) = nullptr;
  int (*camera_exit)(Camera*, GPContext*) = nullptr;
  int (*camera_unref)(Camera*) = nullptr;
  int (*abilities_list_new)(CameraAbilitiesList**) = nullptr;
  int (*abilities_list_load)(CameraAbilitiesList*, GPContext*) = nullptr;
  int (*abilities_list_lookup_model)(CameraAbilitiesList*, const char*) = nullptr;
  int (*abilities_list_get_abilities)(CameraAbilitiesList*, int, CameraAbilities*) = nullptr;
  int (*abilities_list_free)(CameraAbilitiesList*) = nullptr;
  int (*abilities_list_detect)(CameraAbilitiesList*, GPPortInfoList*, CameraList*, GPContext*) = nullptr;
  int (*port_info_list_new)(GPPortInfoList**) = nullptr;
  int (*port_info_list_load)(GPPortInfoList*) = nullptr;
  int (*port_info_list_lookup_path)(GPPortInfoList*, const char*) = nullptr;
  int (*port_info_list_get_info)(GPPortInfoList*, int, GPPortInfo*) = nullptr;
  int (*port_info_list_free)(GPPortInfoList*) = nullptr;
  int (*port_info_new)(GPPortInfo*) = nullptr;
  int (*port_info_set_name)(GPPortInfo, const char*) = nullptr;
  int (*port_info_set_path)(GPPortInfo, const char*) = nullptr;
  int (*port_info_set_type)(GPPortInfo, GPPortType) = nullptr;
  int (*port_info_list_append)(GPPortInfoList*, GPPortInfo) = nullptr;
  int (*list_new)(CameraList**) = nullptr;
  int (*list_count)(CameraList*) = nullptr;
  int (*list_get_name)(CameraList*, int, const char**) = nullptr;
  int (*list_get_value)(CameraList*, int, const char**) = nullptr;
  int (*list_free)(CameraList*) = nullptr;
  int (*folder_list_files)(Camera*, const char*, CameraList*, GPContext*) = nullptr;
  int (*folder_list_folders)(Camera*, const char*, CameraList*, GPContext*) = nullptr;
  int (*file_new)(CameraFile**) = nullptr;
  int (*file_unref)(CameraFile*) = nullptr;
  int (*file_get_data_and_size)(CameraFile*, const char**, unsigned long*) = nullptr;
  int (*camera_file_get)(Camera*, const char*, const char*, CameraFileType, CameraFile*,
                         GPContext*) = nullptr;
  int (*camera_file_delete)(Camera*, const char*, const char*, GPContext*) = nullptr;
  int (*camera_capture)(Camera*, CameraCaptureType, CameraFilePath*, GPContext*) = nullptr;
  int (*camera_wait_for_event)(Camera*, int, CameraEventType*, void**, GPContext*) = nullptr;
  int (*camera_get_config)(Camera*, CameraWidget**, GPContext*) = nullptr;
  int (*camera_set_config)(Camera*, CameraWidget*, GPContext*) = nullptr;
  int (*widget_free)(CameraWidget*) = nullptr;
  int (*widget_count_children)(CameraWidget*) = nullptr;
  int (*widget_get_child)(CameraWidget*, int, CameraWidget**) = nullptr;
  int (*widget_get_type)(CameraWidget*, CameraWidgetType*) = nullptr;
  int (*widget_get_name)(CameraWidget*, const char**) = nullptr;
  int (*widget_get_label)(CameraWidget*, const char**) = nullptr;
  int (*widget_get_readonly)(CameraWidget*, int*) = nullptr;
  int (*widget_get_value)(CameraWidget*, void*) = nullptr;
  int (*widget_set_value)(CameraWidget*, const void*) = nullptr;
  int (*widget_get_range)(CameraWidget*, float*, float*, float*) = nullptr;
  int (*widget_count_choices)(CameraWidget*) = nullptr;
  int (*widget_get_choice)(CameraWidget*, int, const char**) = nullptr;
};

// Loaded once and kept: its camera drivers are modules of their own.
const TGp* Gphoto()
{
  // call_once makes the first caller load the library while callers on other threads wait, so none
  // sees a half-filled table. A failed load is also final: later calls return null without trying
  // again.
  static std::once_flag once;
  static TGp gp;
  static bool ok = false;
  std::call_once(once, [] {
    void* m = dlopen("libgphoto2.so.6", RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) return;
    bool all = true;
    // The cast takes its target type from the slot itself, so the signature declared in TGp is the
    // one used and dlsym cannot check it. One missing symbol clears all, and callers that get a
    // non-null table may use every pointer in it without testing.
    auto get = [&](auto& Slot, const char* Name) {
      Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(dlsym(m, Name));
      all = all && Slot != nullptr;
    };
    get(gp.context_new, "gp_context_new");
    get(gp.context_unref, "gp_context_unref");
    get(gp.camera_new, "gp_camera_new");
    get(gp.camera_set_abilities, "gp_camera_set_abilities");
    get(gp.camera_set_port_info, "gp_camera_set_port_info");
    get(gp.camera_init, "gp_camera_init");
    get(gp.camera_exit, "gp_camera_exit");
    get(gp.camera_unref, "gp_camera_unref");
    get(gp.abilities_list_new, "gp_abilities_list_new");
    get(gp.abilities_list_load, "gp_abilities_list_load");
    get(gp.abilities_list_lookup_model, "gp_abilities_list_lookup_model");
    get(gp.abilities_list_get_abilities, "gp_abilities_list_get_abilities");
    get(gp.abilities_list_free, "gp_abilities_list_free");
    get(gp.abilities_list_detect, "gp_abilities_list_detect");
    get(gp.port_info_list_new, "gp_port_info_list_new");
    get(gp.port_info_list_load, "gp_port_info_list_load");
    get(gp.port_info_list_lookup_path, "gp_port_info_list_lookup_path");
    get(gp.port_info_list_get_info, "gp_port_info_list_get_info");
    get(gp.port_info_list_free, "gp_port_info_list_free");
    get(gp.port_info_new, "gp_port_info_new");
    get(gp.port_info_set_name, "gp_port_info_set_name");
    get(gp.port_info_set_path, "gp_port_info_set_path");
    get(gp.port_info_set_type, "gp_port_info_set_type");
    get(gp.port_info_list_append, "gp_port_info_list_append");
    get(gp.list_new, "gp_list_new");
    get(gp.list_count, "gp_list_count");
    get(gp.list_get_name, "gp_list_get_name");
    get(gp.list_get_value, "gp_list_get_value");
    get(gp.list_free, "gp_list_free");
    get(gp.folder_list_files, "gp_camera_folder_list_files");
    get(gp.folder_list_folders, "gp_camera_folder_list_folders");
    get(gp.file_new, "gp_file_new");
    get(gp.file_unref, "gp_file_unref");
    get(gp.file_get_data_and_size, "gp_file_get_data_and_size");
    get(gp.camera_file_get, "gp_camera_file_get");
    get(gp.camera_file_delete, "gp_camera_file_delete");
    get(gp.camera_capture, "gp_camera_capture");
    get(gp.camera_wait_for_event, "gp_camera_wait_for_event");
    get(gp.camera_get_config, "gp_camera_get_config");
    get(gp.camera_set_config, "gp_camera_set_config");
    get(gp.widget_free, "gp_widget_free");
    get(gp.widget_count_children, "gp_widget_count_children");
    get(gp.widget_get_child, "gp_widget_get_child");
    get(gp.widget_get_type, "gp_widget_get_type");
    get(gp.widget_get_name, "gp_widget_get_name");
    get(gp.widget_get_label, "gp_widget_get_label");
    get(gp.widget_get_readonly, "gp_widget_get_readonly");
    get(gp.widget_get_value, "gp_widget_get_value");
    get(gp.widget_set_value, "gp_widget_set_value");
    get(gp.widget_get_range, "gp_widget_get_range");
    get(gp.widget_count_choices, "gp_widget_count_choices");
    get(gp.widget_get_choice, "gp_widget_get_choice");
    // Set last, after every lookup. The handle is not closed on either path, since the pointers in
    // gp must stay valid for the life of the process.
    ok = all;
  });
  return ok ? &gp : nullptr;
}

// The drivers' abilities, loaded once: loading them opens every camera driver module, which
// costs more than the rest of a device listing. Drivers do not change while the process runs
// (the ports do: they are listed each time).
std::mutex gAbilitiesLock;
// The caller holds gAbilitiesLock, both for this call and for as long as it uses the returned
// list, because the one list is shared by device listing and device opening. Returns null when the
// list could not be made or loaded.
CameraAbilitiesList* Abilities(const TGp* G, GPContext* Ctx)
{
  static CameraAbilitiesList* list = nullptr;
  // A list that was made but failed to load is freed and set back to null, so the next call tries
  // again instead of handing out an empty list.
  if (list == nullptr && G->abilities_list_new(&list) >= 0 && G->abilities_list_load(list, Ctx) < 0) {
    G->abilities_list_free(list);
    list = nullptr;
  }
  return list;
}

// Guards gExtra, which IEAcqAddCameraPort may extend on one thread while EnumDevices copies it on
// another.
std::mutex gExtraLock;
// Pairs of model and port, in the order they were added. EnumDevices puts them ahead of the
// detected cameras.
std::vector<std::pair<std::string, std::string>> gExtra;

// Marks a device id as belonging to this manager. EnumDevices builds prefix + model + "@" + port,
// and CreateDevice takes the same form apart, so the two must change together.
const std::string kPrefix = "gphoto2:";

// A list of names (and values) from gphoto2, freed when it goes.
struct TList
{
  const TGp* G;
  CameraList* L = nullptr;
  explicit TList(const TGp* g) : G(g) { G->list_new(&L); }
  ~TList()
  {
    if (L != nullptr) G->list_free(L);
  }
  // gphoto2 reports errors as negative numbers; these and a list that was not made both count as
  // 0, so loops over the list simply do not run.
  int Count() const { return L != nullptr ? std::max(0, G->list_count(L)) : 0; }
  std::string Name(int i) const
  {
    const char* s = nullptr;
    // The string belongs to the list, so it is copied into the result before the list can be
    // freed. An entry that cannot be read gives an empty name.
    return G->list_get_name(L, i, &s) >= 0 && s != nullptr ? s : "";
  }
  std::string Value(int i) const
  {
    const char* s = nullptr;
    return G->list_get_value(L, i, &s) >= 0 && s != nullptr ? s : "";
  }
};

// Where a camera's events go: shared by the manager and its cameras' event threads.
struct TSink
{
  std::mutex Lock;
  std::function<void(const TAcqGUID&)> Fn;
  // Fn runs with Lock held, so once SetEventSink has returned, no event thread is still inside the
  // previous function. For the same reason Fn must not call SetEventSink itself: the mutex is not
  // recursive.
  void Send(const TAcqGUID& E)
  {
    std::lock_guard lock(Lock);
    if (Fn) Fn(E);
  }
};

// One open camera with its context, lock and event thread. Items hold it by shared_ptr, so the
// camera stays open until the last item made from it is gone, even if the root item went first.
struct TCamera
{
  const TGp* G = nullptr;
  Camera* Cam = nullptr;
  GPContext* Ctx = nullptr;
  std::string Model;
  std::mutex Lock;
  std::shared_ptr<TSink> Sink;
  std::thread Events;
  std::atomic<bool> Stop{false};

  // Waits for the camera's events in short turns, holding the camera's lock only while it
  // waits, so the other calls on the camera get their turn.
  void WatchEvents()
  {
    // Each turn waits up to 50 ms with the lock and then sleeps 50 ms without it. Stop is looked
    // at once a turn, so closing the camera normally waits about a tenth of a second at most for
    // this thread.
    while (!Stop) {
      CameraEventType type = GP_EVENT_UNKNOWN;
      void* data = nullptr;
      int rc;
      {
        std::lock_guard lock(Lock);
        rc = G->camera_wait_for_event(Cam, 50, &type, &data, Ctx);
      }
      // The library allocates the event's data and leaves it to the caller to free. Only the event
      // type is used here, not the path the data may hold.
      if (data != nullptr) std::free(data);
      if (rc < 0) return; // a camera without events
      // Sent after the camera's lock is released, so the sink's function, or another thread it
      // waits for, can call into this camera without blocking on this thread.
      if (type == GP_EVENT_FILE_ADDED)
        Sink->Send(WIA_EVENT_ITEM_CREATED);
      else if (type == GP_EVENT_FOLDER_ADDED)
        Sink->Send(WIA_EVENT_TREE_UPDATED);
      // Without this pause the loop would take the lock again almost at once, and a thread waiting
      // for it could be kept out for many turns.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~TCamera()
  {
    // The order matters: the event thread uses Cam and Ctx, so it must have ended before the
    // camera is closed, and the context goes last because camera_exit still needs it. A thread
    // that returned early after an error is still joinable and must be joined too.
    Stop = true;
    if (Events.joinable()) Events.join();
    if (Cam != nullptr) {
      G->camera_exit(Cam, Ctx);
      G->camera_unref(Cam);
    }
    if (Ctx != nullptr) G->context_unref(Ctx);
  }
};

std::string Lower(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// A camera's configuration read once: the settings and the widgets they came from, which live
// as long as the configuration's window.
struct TConfig
{
  const TGp* G;
  CameraWidget* Window = nullptr;
  std::vector<TCameraSetting> Settings;
  // Runs parallel to Settings: Widgets[i] is the widget Settings[i] was read from. The pointers
  // are borrowed from Window and are not freed one by one.
  std::vector<CameraWidget*> Widgets;
  explicit TConfig(const TGp* g) : G(g) {}
  ~TConfig()
  {
    if (Window != nullptr) G->widget_free(Window);
  }
  // A copy would hold the same Window and free it a second time.
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  // Under the camera's lock. False when the camera has no configuration.
  bool Read(TCamera& C)
  {
    if (G->camera_get_config(C.Cam, &Window, C.Ctx) < 0 || Window == nullptr) {
      Window = nullptr;
      return false;
    }
    return IECameraSettingsOf(Window, Settings, Widgets);
  }

  // Writes setting Index back into its widget and the camera.
  bool Apply(TCamera& C, size_t Index)
  {
    return IECameraSettingToWidget(Settings[Index], Widgets[Index]) &&
           G->camera_set_config(C.Cam, Window, C.Ctx) >= 0;
  }
};

// Copies a driver's string, cut at 4096 bytes. A null pointer gives an empty string, so a widget
// without a name or label still becomes a setting.
std::string WidgetText(const char* s)
{
  return s != nullptr ? std::string(s, strnlen(s, 4096)) : "";
}

// Depth first; sections nest a few levels at most, so a deeper tree is cut. Visits counts every
// widget the walk looks at: wide sections many levels deep (or a section listed under itself)
// would otherwise make an exponential walk that finds no setting.
constexpr int kMaxWidgetVisits = 1 << 16;

void WalkWidgets(const TGp* G, CameraWidget* W, int Depth, std::vector<TCameraSetting>& Settings,
                 std::vector<CameraWidget*>& Widgets, int& Visits)
{
  // A negative error code passes through min unchanged and makes the loop run zero times.
  const int n = std::min(G->widget_count_children(W), 4096);
  // Visits is one counter shared by reference through the whole recursion, so the limit of 65536
  // holds for the tree and not per section. It goes up for skipped widgets as well, since continue
  // still runs the loop's last part.
  for (int i = 0; i < n && Settings.size() < CameraSettingMax && Visits < kMaxWidgetVisits; ++i, ++Visits) {
    CameraWidget* c = nullptr;
    CameraWidgetType type;
    if (G->widget_get_child(W, i, &c) < 0 || c == nullptr || G->widget_get_type(c, &type) < 0) continue;
    if (type == GP_WIDGET_WINDOW || type == GP_WIDGET_SECTION) {
      // The window's own children are walked at Depth 0, and a section found at Depth 15 is still
      // entered, so 17 levels of children are read at most. Deeper sections are passed over
      // without an error.
      if (Depth < 16) WalkWidgets(G, c, Depth + 1, Settings, Widgets, Visits);
      continue;
    }
    TCameraSetting s;
    const char* name = nullptr;
    const char* label = nullptr;
    int readonly = 0;
    G->widget_get_name(c, &name);
    G->widget_get_label(c, &label);
    G->widget_get_readonly(c, &readonly);
    s.Name = WidgetText(name);
    s.Label = WidgetText(label);
    s.ReadOnly = readonly != 0;
    bool ok = true;
    switch (type) {
    case GP_WIDGET_TEXT:
    case GP_WIDGET_RADIO:
    case GP_WIDGET_MENU: {
      // widget_get_value writes through a void pointer, and the widget's type decides what it
      // writes: a char pointer for text and choices, a float for a range, an int for toggles and
      // dates. The variable must match the case, or memory is misread.
      const char* v = nullptr;
      ok = G->widget_get_value(c, &v) >= 0;
      s.Text = WidgetText(v);
      s.Kind = type == GP_WIDGET_TEXT ? TCameraSetting::csText : TCameraSetting::csChoice;
      if (type != GP_WIDGET_TEXT) {
        const int k = std::min(G->widget_count_choices(c), 4096);
        for (int j = 0; j < k; ++j) {
          const char* choice = nullptr;
          // A choice that cannot be read is left out, so positions in Choices can differ from the
          // widget's own indexes. Writing back is not affected, as it sends the text and not an
          // index.
          if (G->widget_get_choice(c, j, &choice) >= 0) s.Choices.push_back(WidgetText(choice));
        }
      }
      break;
    }
    case GP_WIDGET_RANGE: {
      float v = 0, lo = 0, hi = 0, step = 0;
      ok = G->widget_get_value(c, &v) >= 0 && G->widget_get_range(c, &lo, &hi, &step) >= 0;
      s.Kind = TCameraSetting::csRange;
      s.Number = v;
      s.Min = lo;
      s.Max = hi;
      s.Step = step;
      break;
    }
    case GP_WIDGET_TOGGLE:
    case GP_WIDGET_DATE: {
      int v = 0;
      ok = G->widget_get_value(c, &v) >= 0;
      s.Kind = type == GP_WIDGET_TOGGLE ? TCameraSetting::csToggle : TCameraSetting::csDate;
      s.Number = v;
      break;
    }
    default: // buttons run an action: no setting
      ok = false;
      break;
    }
    if (!ok) continue;
    // Both lists grow together, and only for a widget whose value was read, which keeps their
    // indexes in step.
    Settings.push_back(std::move(s));
    Widgets.push_back(c);
  }
}

// The settings take a half-open block of 4 * 0x1000 = 16384 ids: CameraSettingBase is in it,
// CameraSettingBase + 16384 is not. Ids in the block are handled only on the root item.
bool IsSettingId(uint32_t Id)
{
  return Id >= CameraSettingBase && Id < CameraSettingBase + 4 * 0x1000;
}

// One node of the camera's tree: the root, a folder or a file. It stores only a path and a shared
// camera, no contents, so each question goes to the camera again and a file deleted meanwhile
// shows up as a failed call.
class TCameraItem : public IAcqItem
{
public:
  // Folder: a folder path; else a file Name in Folder.
  TCameraItem(std::shared_ptr<TCamera> C, std::string Folder, std::string Name, bool Root)
      : FC(std::move(C)), FFolder(std::move(Folder)), FName(std::move(Name)), FRoot(Root)
  {
  }

  bool IsFile() const { return !FName.empty(); }

  uint32_t ItemType() override
  {
    if (FRoot) return WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice;
    if (!IsFile()) return WiaItemTypeFolder;
    // Judged by name only, so listing a folder reads no files: "IMG_1.CR2" is an image and a file,
    // "clip.mov" just a file.
    return (FormatOfName(FName) == WiaImgFmt_UNDEFINED ? 0 : WiaItemTypeImage) | WiaItemTypeFile;
  }

  // Lists afresh on every call, files first, then folders. A listing that fails adds nothing, so
  // the caller cannot tell it from an empty folder.
  std::vector<std::shared_ptr<IAcqItem>> Children() override
  {
    std::vector<std::shared_ptr<IAcqItem>> kids;
    if (IsFile()) return kids;
    std::lock_guard lock(FC->Lock);
    const TGp* g = FC->G;
    TList files(g), folders(g);
    if (g->folder_list_files(FC->Cam, FFolder.c_str(), files.L, FC->Ctx) >= 0)
      for (int i = 0; i < files.Count(); ++i)
        kids.push_back(std::make_shared<TCameraItem>(FC, FFolder, files.Name(i), false));
    if (g->folder_list_folders(FC->Cam, FFolder.c_str(), folders.L, FC->Ctx) >= 0)
      for (int i = 0; i < folders.Count(); ++i)
        kids.push_back(std::make_shared<TCameraItem>(FC, Join(FFolder, folders.Name(i)), "", false));
    return kids;
  }

  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    if (FRoot && IsSettingId(Id)) {
      std::lock_guard lock(FC->Lock);
      TConfig config(FC->G);
      // The configuration is read anew for each property, so a change made on the camera body is
      // seen, at the price of one full read per call.
      return config.Read(*FC) && IECameraSettingRead(config.Settings, Id, V);
    }
    if (Id == WIA_IPA_ITEM_NAME) {
      // A folder answers with its full path, such as "/DCIM/100", not with the last part alone.
      V = TAcqValue::OfString(FRoot ? FC->Model : IsFile() ? FName : FFolder);
      return true;
    }
    if (Id == WIA_IPC_THUMBNAIL && IsFile()) {
      // The camera's preview of the file, as the camera gives it (a small JPEG).
      V.Kind = TAcqValue::avBytes;
      return FileBytes(GP_FILE_TYPE_PREVIEW, V.Bytes);
    }
    if (Id == WIA_IPA_FORMAT && IsFile()) {
      // Told by the name before the file is read; its transfer tells by content.
      V.Kind = TAcqValue::avGuid;
      V.Guid = FormatOfName(FName);
      return true;
    }
    return false;
  }
  bool WriteProperty(uint32_t Id, const TAcqValue& V) override
  {
    if (FRoot && IsSettingId(Id)) {
      std::lock_guard lock(FC->Lock);
      TConfig config(FC->G);
      if (!config.Read(*FC)) return false;
      // Works on the settings just read and returns the index of the one changed, negative when
      // the id or value is refused. Only that index is passed on to Apply.
      const int k = IECameraSettingWrite(config.Settings, Id, V);
      return k >= 0 && config.Apply(*FC, static_cast<size_t>(k));
    }
    // Accepted so that a caller setting up a transfer can go on, but nothing is stored:
    // GetBandedData sends the file as it is and takes the format from its content.
    return Id == WIA_IPA_TYMED || Id == WIA_IPA_FORMAT;
  }
  bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values) override
  {
    if (!FRoot || !IsSettingId(Id)) return false;
    std::lock_guard lock(FC->Lock);
    TConfig config(FC->G);
    return config.Read(*FC) && IECameraSettingAttributes(config.Settings, Id, Flags, Values);
  }

  bool DeviceCommand(const TAcqGUID& Command, std::shared_ptr<IAcqItem>& NewItem) override
  {
    // Synchronize succeeds with nothing to do, because Children asks the camera each time and
    // there is no cached tree to refresh. Other commands are refused.
    if (!(Command == WIA_CMD_TAKE_PICTURE)) return Command == WIA_CMD_SYNCHRONIZE;
    std::lock_guard lock(FC->Lock);
    CameraFilePath path{};
    if (FC->G->camera_capture(FC->Cam, GP_CAPTURE_IMAGE, &path, FC->Ctx) < 0) return false;
    NewItem =
        std::make_shared<TCameraItem>(FC, std::string(path.folder, strnlen(path.folder, sizeof path.folder)),
                                      std::string(path.name, strnlen(path.name, sizeof path.name)), false);
    return true;
  }

  bool DeleteItem() override
  {
    if (!IsFile()) return false;
    std::lock_guard lock(FC->Lock);
    return FC->G->camera_file_delete(FC->Cam, FFolder.c_str(), FName.c_str(), FC->Ctx) >= 0;
  }

  // Sends one header, the file in bands, then a termination message. The file is read whole before
  // the first callback and the camera's lock is already released, so a callback may use the
  // camera. ACQ_E_FAIL means there was nothing to send; ACQ_S_FALSE means the callback stopped the
  // transfer.
  int32_t GetBandedData(IAcqDataCallback* Callback) override
  {
    if (!IsFile() || Callback == nullptr) return ACQ_E_FAIL;
    std::vector<uint8_t> bytes;
    if (!FileBytes(GP_FILE_TYPE_NORMAL, bytes)) return ACQ_E_FAIL;
    // The header is laid out by offset: its own size at 0, the format GUID at 4, the total byte
    // count at 20 and the page number at 24, making 4 + 16 + 4 + 4 = 28 bytes.
    uint8_t h[28] = {};
    const int32_t hsize = 28, total = static_cast<int32_t>(bytes.size()), page = 0;
    const TAcqGUID format = FormatOfContent(bytes);
    std::memcpy(h, &hsize, 4);
    std::memcpy(h + 4, &format, 16);
    std::memcpy(h + 20, &total, 4);
    std::memcpy(h + 24, &page, 4);
    if (Callback->BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, h) != ACQ_S_OK) return ACQ_S_FALSE;
    constexpr size_t band = 64 << 10;
    for (size_t at = 0; at < bytes.size(); at += band) {
      const size_t n = std::min(band, bytes.size() - at);
      // The percentage counts the band being sent. A file of 150000 bytes goes as 65536, 65536 and
      // 18928 bytes with 43, 87 and 100 percent. The division is by a size above zero, since
      // FileBytes fails on an empty file.
      if (Callback->BandedDataCallback(IT_MSG_DATA, 0, static_cast<int32_t>((at + n) * 100 / bytes.size()),
                                       static_cast<int32_t>(at), static_cast<int32_t>(n),
                                       bytes.data() + at) != ACQ_S_OK)
        return ACQ_S_FALSE;
    }
    return Callback->BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, nullptr) == ACQ_S_OK ? ACQ_S_OK
                                                                                               : ACQ_S_FALSE;
  }

private:
  // The file's data of that kind (the file itself, its preview), at most 2 GiB.
  bool FileBytes(CameraFileType Type, std::vector<uint8_t>& Bytes)
  {
    std::lock_guard lock(FC->Lock);
    const TGp* g = FC->G;
    CameraFile* file = nullptr;
    if (g->file_new(&file) < 0) return false;
    const char* data = nullptr;
    unsigned long size = 0;
    // The upper bound keeps the size within int32_t, which GetBandedData uses for the total and
    // the offsets. An empty result counts as a failure.
    const bool ok = g->camera_file_get(FC->Cam, FFolder.c_str(), FName.c_str(), Type, file, FC->Ctx) >= 0 &&
                    g->file_get_data_and_size(file, &data, &size) >= 0 && data != nullptr && size > 0 &&
                    size < (1ul << 31);
    // The data belongs to the CameraFile, so it must be copied before file_unref. On failure Bytes
    // is left as it was.
    if (ok) Bytes.assign(data, data + size);
    g->file_unref(file);
    return ok;
  }

  static std::string Join(const std::string& Folder, const std::string& Name)
  {
    // The root already ends in a slash: "/" and "DCIM" give "/DCIM", then "/DCIM" and "100" give
    // "/DCIM/100".
    return Folder == "/" ? "/" + Name : Folder + "/" + Name;
  }
  // A picture's format by its name: the common still formats and the cameras' RAW files.
  static TAcqGUID FormatOfName(const std::string& Name)
  {
    const std::string n = Lower(Name);
    const size_t dot = n.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return WiaImgFmt_JPEG;
    if (ext == "bmp") return WiaImgFmt_BMP;
    if (ext == "png") return WiaImgFmt_PNG;
    if (ext == "gif") return WiaImgFmt_GIF;
    if (ext == "tif" || ext == "tiff") return WiaImgFmt_TIFF;
    static const char* const raws[] = {"nef", "nrw", "cr2", "crw", "arw", "srf", "sr2", "orf", "rw2", "raf",
                                       "pef", "ptx", "dng", "srw", "x3f", "kdc", "dcr", "dc2", "mrw", "mos",
                                       "erf", "3fr", "mef", "rwl", "iiq", "raw", "rdc", "k25", "bay"};
    for (const char* r : raws)
      if (ext == r) return WiaImgFmt_RAW;
    return WiaImgFmt_UNDEFINED;
  }
  // The format a file's first bytes show; a TIFF container may hold a camera's RAW data, which
  // the receiver tells apart.
  static TAcqGUID FormatOfContent(const std::vector<uint8_t>& B)
  {
    // Checks the length first, so a file shorter than the signature does not match and is not read
    // past its end.
    auto starts = [&](std::initializer_list<uint8_t> Magic) {
      return B.size() >= Magic.size() && std::equal(Magic.begin(), Magic.end(), B.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF})) return WiaImgFmt_JPEG;
    if (starts({'B', 'M'})) return WiaImgFmt_BMP;
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return WiaImgFmt_PNG;
    if (starts({'G', 'I', 'F', '8'})) return WiaImgFmt_GIF;
    // TIFF's mark is the number 42 in the file's own byte order: low byte first after "II", high
    // byte first after "MM".
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return WiaImgFmt_TIFF;
    return WiaImgFmt_UNDEFINED;
  }

  std::shared_ptr<TCamera> FC;
  std::string FFolder, FName;
  bool FRoot;
};

class TCameraManager : public IAcqDeviceManager
{
public:
  explicit TCameraManager(const TGp* G) : FG(G) {}

  std::vector<TAcqDeviceEntry> EnumDevices() override
  {
    std::vector<std::pair<std::string, std::string>> cams;
    {
      // Copies the list and lets go of the lock before the detection, which can be slow, so adding
      // a port does not wait for it.
      std::lock_guard lock(gExtraLock);
      cams = gExtra;
    }
    GPContext* ctx = FG->context_new();
    {
      TList list(FG);
      GPPortInfoList* ports = nullptr;
      // Held through the detection and not just the lookup, because abilities_list_detect reads
      // the shared list.
      std::lock_guard lock(gAbilitiesLock);
      CameraAbilitiesList* abilities = Abilities(FG, ctx);
      if (abilities != nullptr && list.L != nullptr && FG->port_info_list_new(&ports) >= 0) {
        if (FG->port_info_list_load(ports) >= 0 &&
            FG->abilities_list_detect(abilities, ports, list.L, ctx) >= 0)
          for (int i = 0; i < list.Count(); ++i)
            if (list.Value(i) != "usb:") // the generic USB port is no camera of its own
              cams.emplace_back(list.Name(i), list.Value(i));
        FG->port_info_list_free(ports);
      }
    }
    FG->context_unref(ctx);
    std::vector<TAcqDeviceEntry> out;
    for (const auto& [model, port] : cams) {
      TAcqDeviceEntry e;
      e.Id = kPrefix + model + "@" + port;
      // An id longer than 127 characters is dropped from the listing rather than cut, since a cut
      // id could not be opened by CreateDevice.
      if (e.Id.size() > 127) continue;
      e.Name = model;
      e.Port = port;
      e.Server = "local";
      e.DriverVersion = "libgphoto2";
      e.Type = 2 << 16;
      out.push_back(e);
    }
    return out;
  }

  // Opens the camera an id names and returns its root item, or null on failure. The id need not
  // come from a listing: with "gphoto2:Directory Browse@disk:/photos" the "@" is at 24, so the
  // model is the 16 characters from 8 and the port is "disk:/photos".
  std::shared_ptr<IAcqItem> CreateDevice(const std::string& Id) override
  {
    if (Id.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
    const size_t at = Id.rfind('@');
    if (at == std::string::npos || at < kPrefix.size()) return nullptr;
    const std::string model = Id.substr(kPrefix.size(), at - kPrefix.size()), port = Id.substr(at + 1);
    auto c = std::make_shared<TCamera>();
    c->G = FG;
    c->Model = model;
    c->Ctx = FG->context_new();
    if (FG->camera_new(&c->Cam) < 0) {
      c->Cam = nullptr;
      return nullptr;
    }
    bool ok = false;
    {
      std::lock_guard lock(gAbilitiesLock);
      CameraAbilitiesList* abilities = Abilities(FG, c->Ctx);
      CameraAbilities a;
      const int m = abilities != nullptr ? FG->abilities_list_lookup_model(abilities, model.c_str()) : -1;
      ok = m >= 0 && FG->abilities_list_get_abilities(abilities, m, &a) >= 0 &&
           FG->camera_set_abilities(c->Cam, a) >= 0;
    }
    GPPortInfoList* ports = nullptr;
    if (ok && FG->port_info_list_new(&ports) >= 0) {
      ok = false;
      if (FG->port_info_list_load(ports) >= 0) {
        int p = FG->port_info_list_lookup_path(ports, port.c_str());
        // Only "disk:" ports are made up here; another port that the list does not know leaves p
        // negative and the opening fails.
        if (p < 0 && port.compare(0, 5, "disk:") == 0) {
          // A folder seen as a camera is a port of its own.
          GPPortInfo info;
          if (FG->port_info_new(&info) >= 0) {
            FG->port_info_set_type(info, GP_PORT_DISK);
            FG->port_info_set_name(info, port.c_str());
            FG->port_info_set_path(info, port.c_str());
            p = FG->port_info_list_append(ports, info);
          }
        }
        GPPortInfo info;
        ok = p >= 0 && FG->port_info_list_get_info(ports, p, &info) >= 0 &&
             FG->camera_set_port_info(c->Cam, info) >= 0;
      }
      FG->port_info_list_free(ports);
    }
    if (!ok || FG->camera_init(c->Cam, c->Ctx) < 0) {
      // The camera was not initialised, so it is only released here. Clearing Cam keeps ~TCamera
      // from calling camera_exit on it and releasing it twice.
      FG->camera_unref(c->Cam);
      c->Cam = nullptr;
      return nullptr;
    }
    // The sink must be in place before the thread starts, as WatchEvents uses it without a check.
    // Starting after camera_init also means no event wait runs on a camera that is not open yet.
    c->Sink = FSink;
    // The thread gets a plain pointer on purpose: a shared_ptr would keep the camera alive from
    // its own thread, and ~TCamera, which sets Stop, would not run. The pointer stays valid
    // because that destructor joins the thread.
    TCamera* raw = c.get();
    c->Events = std::thread([raw] { raw->WatchEvents(); });
    return std::make_shared<TCameraItem>(c, "/", "", true);
  }

  // Takes effect at once for cameras already open, because they share this sink object. An empty
  // function turns events off.
  void SetEventSink(std::function<void(const TAcqGUID&)> Sink) override
  {
    std::lock_guard lock(FSink->Lock);
    FSink->Fn = std::move(Sink);
  }

private:
  const TGp* FG;
  std::shared_ptr<TSink> FSink = std::make_shared<TSink>();
};

} // namespace

// Both lists are cleared before anything can fail, so old entries never remain. True means the
// tree was walked, even if it held no settings. The widgets returned are valid only while Window
// is.
bool IECameraSettingsOf(CameraWidget* Window, std::vector<TCameraSetting>& Settings,
                        std::vector<CameraWidget*>& Widgets)
{
  const TGp* g = Gphoto();
  Settings.clear();
  Widgets.clear();
  if (g == nullptr || Window == nullptr) return false;
  int visits = 0;
  WalkWidgets(g, Window, 0, Settings, Widgets, visits);
  return true;
}

// Changes the widget in memory only; the camera learns of it when the caller sends the window with
// camera_set_config.
bool IECameraSettingToWidget(const TCameraSetting& S, CameraWidget* Widget)
{
  const TGp* g = Gphoto();
  if (g == nullptr || Widget == nullptr) return false;
  if (S.Kind == TCameraSetting::csText || S.Kind == TCameraSetting::csChoice)
    return g->widget_set_value(Widget, S.Text.c_str()) >= 0;
  if (S.Kind == TCameraSetting::csRange) {
    // Number must be narrowed into a real float first, because the library reads a float through
    // the pointer. Toggles and dates below need an int in the same way.
    const float f = static_cast<float>(S.Number);
    return g->widget_set_value(Widget, &f) >= 0;
  }
  const int i = static_cast<int>(S.Number);
  return g->widget_set_value(Widget, &i) >= 0;
}

// Returns null when libgphoto2 is absent or lacks one of the needed functions, so the caller must
// be ready to go on without cameras.
std::shared_ptr<IAcqDeviceManager> IEAcqCreateCameraManager()
{
  const TGp* g = Gphoto();
  return g != nullptr ? std::make_shared<TCameraManager>(g) : nullptr;
}

// Only records the pair; nothing is opened or checked here. It appears in the next EnumDevices,
// and a wrong model or port shows only when CreateDevice fails.
void IEAcqAddCameraPort(const std::string& Model, const std::string& Port)
{
  std::lock_guard lock(gExtraLock);
  gExtra.emplace_back(Model, Port);
}
