/*
 * Builds the body of an alert's desktop note from the pair, the live price and the threshold
 * reached, as the window shows them. It hands the body to the notifier with a title chosen by
 * direction and the run directory's icon.
 */
#include "monitor/AlertNote.h"

#include "monitor/Controls.h"
#include "monitor/Texts.h"

namespace monitor {

void ShowAlertNote(const Context& context, std::string_view direction) {
  platform::Ui& ui = context.ui;
  const bool up = direction == gbk::kUp;
  text::Text pair = ui.GetText(controls::编辑框_货币对, platform::kPropCaption);
  text::Text price = ui.GetText(controls::标签_实时价格, platform::kPropCaption);
  // Only the threshold of the alert's own direction is read; any direction other than gbk::kUp
  // reads the fall field.
  text::Text threshold =
      ui.GetText(up ? controls::编辑框_上涨至 : controls::编辑框_下跌至, platform::kPropCaption);

  text::Text body;
  for (std::string_view piece :
       {gbk::kNotePair, std::string_view(pair), std::string_view("\n"), gbk::kNotePrice,
        std::string_view(price), std::string_view("\n"), up ? gbk::kNoteRiseTo : gbk::kNoteFallTo,
        std::string_view(threshold)}) {
    body.append(piece);
  }
  context.notifier.Show(up ? gbk::kNoteRiseTitle : gbk::kNoteFallTitle, body,
                        InRunDirectory(context, gbk::kIcon));
}

}  // namespace monitor
