#pragma once
// The Summaries card: the missing summaries to generate (with a way to stop)
// and the notes that could be named from their summary. Present only while
// there is such a note or a backfill runs; it follows the library's notes and
// its backfill.
#include "ui/settings/SettingsPageCard.h"
#include "ui/settings/SummaryRepairCounts.h"

namespace app {
class Library;
}
namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class SummariesSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    explicit SummariesSettingsCard(app::Library& library);

    void refresh() override;
    const SummaryRepairCounts::Counts& counts() const { return counts_; }

private:
    app::Library& library_;
    SummaryRepairCounts repairCounts_;
    SummaryRepairCounts::Counts counts_;
    SettingsRow* backfillRow_ = nullptr;
    SettingsButton* generate_ = nullptr;
    SettingsButton* stop_ = nullptr;
    ui::common::BusyIndicator* backfillSpinner_ = nullptr;
    Footnote* backfillProgress_ = nullptr;
    QWidget* renameDivider_ = nullptr;
    SettingsRow* renameRow_ = nullptr;
    Footnote* renameExample_ = nullptr;
};

}  // namespace ui::settings
