#include "ocfrontend/core/startup_flow.h"

namespace ferrox {

StartupFlow::StartupFlow(FerroxLibraries& libraries, TimerFactory& timers, StartupView& view, const FerroxTexts& texts,
                         std::vector<TBoardInfo>& boardList)
    : libraries_(libraries), timers_(timers), view_(view), texts_(texts), boardList_(boardList) {}

bool StartupFlow::BindAndCheck() {
  if (!libraries_.LoadAFerrox()) {
    view_.ShowPlainBox("Load AFerrox.dll failed !");
    return false;
  }
  libraries_.BindIdentification();
  for (const TBoardInfo& row : supportedBoards()) AddBoard(row.Name, row.MinBios);
  if (!CheckBoard()) return false;
  libraries_.BindRest();

  switch (libraries_.LoadLoadgauge()) {
    case FerroxLibraries::Gauge::NotLoaded:
      view_.ShowPlainBox("Load loadgauge.dll failed !");
      return false;
    case FerroxLibraries::Gauge::FunctionsMissing:
      // The program goes on without its usage readouts.
      view_.ShowSystemBox("OverClock", "Can't get loadgauge functions !");
      break;
    case FerroxLibraries::Gauge::Bound:
      break;
  }
  if (!libraries_.LoadChimebox()) {
    view_.ShowPlainBox("Load Chimebox.dll failed !");
    return false;
  }
  return true;
}

void StartupFlow::AddBoard(const std::string& name, std::int32_t minBios) { boardList_.push_back({name, minBios}); }

bool StartupFlow::CheckBoard() {
  const OcApi& api = libraries_.Api();
  if (api.OCAPI_DMI_Initial) api.OCAPI_DMI_Initial();

  // The buffer is cleared first and always ends at its last byte: the
  // library leaves it as it was when the board has no product.
  char product[kOcapiDmiTextSize] = {};
  if (api.OCAPI_DMI_GetMBProduct) api.OCAPI_DMI_GetMBProduct(product);
  product[sizeof product - 1] = '\0';
  auto readVersion = [&] {
    char version[kOcapiDmiTextSize] = {};
    if (api.OCAPI_DMI_GetBiosVersion) api.OCAPI_DMI_GetBiosVersion(version);
    version[sizeof version - 1] = '\0';
    return std::string(version);
  };
  BoardCheckResult result = checkBoard(boardList_, product, readVersion, {texts_.notSupported, texts_.biosTooOld});
  view_.Note("board \"" + printableText(product, sizeof product) + "\" " +
             (result.verdict == BoardVerdict::Supported ? "supported" : "refused: " + result.message));
  if (result.verdict == BoardVerdict::Supported) {
    if (api.OCAPI_DMI_Close) api.OCAPI_DMI_Close();
    boardList_.clear();
    return true;
  }

  if (result.verdict == BoardVerdict::VersionUnreadable) {
    // A version that is no number cannot be checked: say so and end.
    view_.ShowPlainBox(result.message + "\n" + texts_.closeNow);
  } else if (view_.ShowRefusal(result.message, texts_.closeNow)) {
    timers_.sleep(kRefusalShownMs);
  } else {
    // Started without an argument there is no countdown window to show it in.
    view_.ShowTimedBox(result.message + "\n" + texts_.closeNow, kRefusalShownMs);
  }
  if (api.OCAPI_DMI_Close) api.OCAPI_DMI_Close();
  return false;
}

}  // namespace ferrox
