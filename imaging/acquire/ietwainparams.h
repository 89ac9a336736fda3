// The scanner settings of an I/O component: which TWAIN source, the settings sent to it before a
// scan (each list remembers whether the application changed it, so only those are sent), what
// the source offers (read lazily on first use), the application identity shown to the source
// manager, and the condition of the last acquisition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/ielists.h"
#include "platform/rtl/classes.h"
#include "platform/system/acquire/twain.h"

// The TWAIN resources an I/O component keeps between acquisitions.
struct TIETWainShared
{
  void* DSMModule = nullptr;
  DSMENTRYPROC DSMEntry = nullptr;
  uintptr_t hProxy = 0;
};

enum TIETWFilter : uint8_t
{
  ietwUndefined,
  ietwRed,
  ietwGreen,
  ietwBlue,
  ietwNone,
  ietwWhite,
  ietwCyan,
  ietwMagenta,
  ietwYellow,
  ietwBlack
};

struct TIETWSourceCaps
{
  TIEDoubleList XResolution, YResolution, XScaling, YScaling;
  TIEIntegerList PixelType, BitDepth;
  double Gamma = 2.2;
  double PhysicalHeight = 0, PhysicalWidth = 0;
  bool FeederEnabled = false;
  TIEIntegerList Orientation;
  bool Indicators = true;
  double AcquireFrame[4] = {0, 0, 0, 0}; // left, top, right, bottom (inches)
  bool BufferedTransfer = true;
  bool UseMemoryHandle = true;
  bool FileTransfer = false;
  bool DuplexEnabled = false;
  bool AcquireFrameEnabled = false;
  bool FeederLoaded = false, DuplexSupported = false, PaperDetectable = false;
  TIEDoubleList Contrast, Brightness, Threshold, Rotation;
  bool UndefinedImageSize = false;
  TIEIntegerList StandardSize;
  bool AutoFeed = false;
  bool AutoDeskew = false, AutoBorderDetection = false, AutoBright = false, AutoRotate = false;
  TIETWFilter Filter = ietwUndefined;
};

class TIETWainParams : public TObject
{
public:
  // FeederOwner: the owner is a multi-image I/O component, whose pages come from the feeder by
  // default (FeederEnabled, DuplexEnabled and AutoFeed start true).
  explicit TIETWainParams(TComponent* Owner, bool FeederOwner = false);
  ~TIETWainParams() override;
  TIETWainParams(const TIETWainParams&) = delete;
  TIETWainParams& operator=(const TIETWainParams&) = delete;

  TComponent* Owner() const { return FOwner; }
  // The window the TWAIN dialogs take as parent: the owner's when it is a windowed control.
  uintptr_t OwnerWindow() const;

  bool ShowSourceDialog = true;
  // Forces file transfer and sends no settings to the source.
  bool SimpleTransferMode = false;
  bool& SkipNegotiation() { return SimpleTransferMode; }

  void SetDefaultParams();
  void Assign(const TIETWainParams* Source);
  void FreeResources();
  TIETWainShared* Shared() { return &FShared; }

  // The sources: filled on first use; names are the product names.
  void FillSourceListData();
  std::vector<TW_IDENTITY>& SourceList() { return FSourceList; }
  int32_t GetSourceCount();
  std::string GetSourceName(int32_t Index);
  int32_t GetDefaultSource();
  bool SelectSourceByName(const std::string& Name);
  int32_t SelectedSource() const { return FSelectedSource; }
  void SetSelectedSource(int32_t Index);

  // Capabilities: read from the source on first use of a getter below.
  void FillCapabilities();
  bool GetFromScanner();
  bool Update();
  TIETWSourceCaps& Capabilities() { return FCaps; }

  TIEDoubleList& GetXResolution() { return (FillCapabilities(), FCaps.XResolution); }
  TIEDoubleList& GetYResolution() { return (FillCapabilities(), FCaps.YResolution); }
  TIEDoubleList& GetXScaling() { return (FillCapabilities(), FCaps.XScaling); }
  TIEDoubleList& GetYScaling() { return (FillCapabilities(), FCaps.YScaling); }
  TIEDoubleList& GetContrast() { return (FillCapabilities(), FCaps.Contrast); }
  TIEDoubleList& GetBrightness() { return (FillCapabilities(), FCaps.Brightness); }
  TIEDoubleList& GetThreshold() { return (FillCapabilities(), FCaps.Threshold); }
  TIEDoubleList& GetRotation() { return (FillCapabilities(), FCaps.Rotation); }
  TIEIntegerList& GetPixelType() { return (FillCapabilities(), FCaps.PixelType); }
  TIEIntegerList& GetBitDepth() { return (FillCapabilities(), FCaps.BitDepth); }
  TIEIntegerList& GetOrientation() { return (FillCapabilities(), FCaps.Orientation); }
  TIEIntegerList& GetStandardSize() { return (FillCapabilities(), FCaps.StandardSize); }
  double GetGamma() { return (FillCapabilities(), FCaps.Gamma); }
  double GetPhysicalHeight() { return (FillCapabilities(), FCaps.PhysicalHeight); }
  double GetPhysicalWidth() { return (FillCapabilities(), FCaps.PhysicalWidth); }
  bool GetFeederLoaded() { return (FillCapabilities(), FCaps.FeederLoaded); }
  bool GetPaperDetectable() { return (FillCapabilities(), FCaps.PaperDetectable); }
  bool GetDuplexSupported() { return (FillCapabilities(), FCaps.DuplexSupported); }
  bool GetFeederEnabled() { return (FillCapabilities(), FCaps.FeederEnabled); }
  bool GetAutoFeed() { return (FillCapabilities(), FCaps.AutoFeed); }
  bool GetAutoDeskew() { return (FillCapabilities(), FCaps.AutoDeskew); }
  bool GetAutoBorderDetection() { return (FillCapabilities(), FCaps.AutoBorderDetection); }
  bool GetAutoBright() { return (FillCapabilities(), FCaps.AutoBright); }
  bool GetAutoRotate() { return (FillCapabilities(), FCaps.AutoRotate); }
  TIETWFilter GetFilter() { return (FillCapabilities(), FCaps.Filter); }
  bool GetDuplexEnabled() { return (FillCapabilities(), FCaps.DuplexEnabled); }
  bool GetAcquireFrameEnabled() { return (FillCapabilities(), FCaps.AcquireFrameEnabled); }
  bool GetIndicators() { return (FillCapabilities(), FCaps.Indicators); }
  double GetAcquireFrame(int32_t Side);
  void SetAcquireFrame(int32_t Side, double Value);
  bool GetUndefinedImageSize() const { return FCaps.UndefinedImageSize; }
  bool GetBufferedTransfer() const { return FCaps.BufferedTransfer; }
  bool GetUseMemoryHandle() const { return FCaps.UseMemoryHandle; }
  bool GetFileTransfer() const { return FCaps.FileTransfer; }
  void SetUndefinedImageSize(bool v) { FCaps.UndefinedImageSize = v; }
  void SetBufferedTransfer(bool v) { FCaps.BufferedTransfer = v; }
  void SetUseMemoryHandle(bool v) { FCaps.UseMemoryHandle = v; }
  void SetFileTransfer(bool v) { FCaps.FileTransfer = v; }
  void SetFeederEnabled(bool v) { FCaps.FeederEnabled = v; }
  void SetAutoFeed(bool v) { FCaps.AutoFeed = v; }
  void SetAutoDeskew(bool v) { FCaps.AutoDeskew = v; }
  void SetAutoBorderDetection(bool v) { FCaps.AutoBorderDetection = v; }
  void SetAutoBright(bool v) { FCaps.AutoBright = v; }
  void SetAutoRotate(bool v) { FCaps.AutoRotate = v; }
  void SetFilter(TIETWFilter v) { FCaps.Filter = v; }
  void SetDuplexEnabled(bool v) { FCaps.DuplexEnabled = v; }
  void SetAcquireFrameEnabled(bool v) { FCaps.AcquireFrameEnabled = v; }
  void SetIndicators(bool v) { FCaps.Indicators = v; }

  // The application's identity (each cut to 32 characters).
  const std::string& AppVersionInfo() const { return FAppVersionInfo; }
  const std::string& AppManufacturer() const { return FAppManufacturer; }
  const std::string& AppProductFamily() const { return FAppProductFamily; }
  const std::string& AppProductName() const { return FAppProductName; }
  void SetAppVersionInfo(const std::string& v) { FAppVersionInfo = v.substr(0, 32); }
  void SetAppManufacturer(const std::string& v) { FAppManufacturer = v.substr(0, 32); }
  void SetAppProductFamily(const std::string& v) { FAppProductFamily = v.substr(0, 32); }
  void SetAppProductName(const std::string& v) { FAppProductName = v.substr(0, 32); }

  // The condition of the last acquisition: a TWAIN condition code and its text (0 and empty
  // after a success or a cancel).
  int32_t LastError = 0;
  std::string LastErrorText;
  int32_t& LastResultCode() { return LastError; }
  std::string& LastResultText() { return LastErrorText; }

  // The process-wide TWAIN log: setting a name creates the file empty; "" stops logging.
  static void SetLogFile(const std::string& Name);
  static std::string GetLogFile();

private:
  TComponent* FOwner;
  bool FFeederOwner;
  std::vector<TW_IDENTITY> FSourceList;
  int32_t FSelectedSource = 0;
  bool FSourceListFilled = false;
  bool FCapabilitiesRead = false;
  TIETWSourceCaps FCaps;
  std::string FAppVersionInfo, FAppManufacturer, FAppProductFamily, FAppProductName;
  TIETWainShared FShared;
};
