#pragma once
// What the people pages' lists share: painted rows of their own heights,
// scrolled by the pixel, no selection, hover from mouse tracking, overlay
// scroll bars, and the page's background showing through.
class QListView;

namespace ui::peopleview {

void setUpRowList(QListView& list);

}  // namespace ui::peopleview
