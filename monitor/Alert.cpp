#include "monitor/Alert.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "monitor/AlertNote.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "monitor/PumpingDelay.h"
#include "monitor/Texts.h"
#include "platform/files/Files.h"
#include "platform/sys/RunDir.h"

namespace monitor {
namespace {

// The data directory's own folder: one per program, as the rules ask.
constexpr std::string_view kDataFolder = "zantrel";

std::string Reason(int error) { return std::generic_category().message(error); }

}  // namespace

text::Text AlertLogPath(const Context& context) {
  text::Text inRunDirectory = InRunDirectory(context, gbk::kAlertLog);
  const int refused = platform::WriteAccess(context.runDirectory);
  if (refused == 0) return inRunDirectory;
  // A log that is already there and open to this user stays the log: an
  // administrator may have made one for everybody, and its history is there.
  if (platform::FindFile(inRunDirectory).result == platform::FindResult::kFound &&
      platform::WriteAccess(inRunDirectory) == 0) {
    return inRunDirectory;
  }

  const std::string runDirectory = platform::ToFsPath(context.runDirectory);
  const std::string why = runDirectory + " takes no files (" + Reason(refused) + ")";
  const std::string dataHome = platform::UserDataHome(context.environment);
  if (dataHome.empty()) {
    context.console.TellOnce("zantrel: no alert log: " + why +
                             ", and no home directory is known for a log of your own");
    return {};
  }
  const std::string folder = dataHome + "/" + std::string(kDataFolder);
  text::Text folderText = platform::FromFsPath(folder);
  // The file services name files in the program's own text; a name that
  // does not survive the way there and back would be another file.
  if (platform::ToFsPath(folderText) != folder) {
    context.console.TellOnce("zantrel: no alert log: " + why + ", and " + folder +
                             " cannot be named in the program's text");
    return {};
  }
  if (int error = platform::MakeDirectories(folderText); error != 0) {
    context.console.TellOnce("zantrel: no alert log: " + why + ", and " + folder +
                             " cannot be made (" + Reason(error) + ")");
    return {};
  }
  context.console.TellOnce("zantrel: the alert log is " + folder + "/Warning.txt: " + why);
  folderText += '/';
  folderText.append(gbk::kAlertLog);
  return folderText;
}

void RaiseAlert(const Context& context, std::string_view direction) {
  platform::Ui& ui = context.ui;
  // Set on the window thread, where Stop clears it: a worker ended just
  // before cannot set it again after Stop and keep the next run from
  // alerting.
  ui.RunOnWindowThread([] { AlertFlag = 1; });
  ui.SetInt(controls::主窗口, platform::kPropAlwaysOnTop, 1);
  // On top of a workspace the user has left is out of sight.
  ui.SetInt(controls::主窗口, platform::kPropAllWorkspaces, 1);
  ui.SetInt(controls::主窗口, platform::kPropKeepTitleActive, 1);
  context.sound.Play(InRunDirectory(context, gbk::kAlertSound), -1);
  AppendAlertLog(context);
  ShowAlertNote(context, direction);
  ui.SetStatusText(controls::状态条1, 1, gbk::kAlerting);
  FlashAlertLabels(context, direction);
}

void AppendAlertLog(const Context& context) {
  platform::Ui& ui = context.ui;
  const text::Text path = AlertLogPath(context);
  if (path.empty()) return;

  // A search that failed says nothing about the log: creating it then could
  // stand in for a history that is only out of reach for a moment. An absent
  // log is created only where no file of that name exists.
  platform::FoundFile found = platform::FindFile(path);
  if (found.result == platform::FindResult::kAbsent) platform::CreateNewFile(path, {});
  platform::File log;
  if (found.result != platform::FindResult::kFailed) log = platform::File::OpenForUpdate(path);

  int selected = static_cast<int>(ui.GetInt(controls::组合框_类型, platform::kPropSelection));
  text::Text type = ui.ComboItemText(controls::组合框_类型, selected);
  text::Text time = text::TimeToText(context.clock.LocalNow());
  text::Text pair = ui.GetText(controls::编辑框_货币对, platform::kPropCaption);
  text::Text price = ui.GetText(controls::标签_实时价格, platform::kPropCaption);
  text::Text rise = ui.GetText(controls::编辑框_上涨至, platform::kPropCaption);
  text::Text fall = ui.GetText(controls::编辑框_下跌至, platform::kPropCaption);

  text::Text line;
  for (std::string_view piece :
       {gbk::kLogPair, std::string_view(pair), gbk::kLogType, std::string_view(type),
        gbk::kLogPrice, std::string_view(price), gbk::kLogRise, std::string_view(rise),
        gbk::kLogFall, std::string_view(fall), gbk::kLogTime, std::string_view(time)}) {
    line.append(piece);
  }
  // The log of the user's own is the place where nobody else would notice
  // a lost line: say so, once.
  if (!log.InsertLine(line) && path != InRunDirectory(context, gbk::kAlertLog)) {
    context.console.TellOnce("zantrel: no line could be written to the alert log " +
                             platform::ToFsPath(path));
  }
}

void FlashAlertLabels(const Context& context, std::string_view direction) {
  const bool up = direction == gbk::kUp;
  const std::string_view threshold = up ? controls::标签_上涨至 : controls::标签_下跌至;
  const std::int64_t colour = up ? platform::kRed : platform::kGreen;
  for (;;) {
    for (std::int64_t value : {colour, platform::kDefaultColor}) {
      context.ui.SetInt(threshold, platform::kPropBackColor, value);
      context.ui.SetInt(controls::标签_实时价格, platform::kPropBackColor, value);
      PumpingDelay(1, kDelaySeconds, context.clock);
    }
  }
}

}  // namespace monitor
