#pragma once
// Keys shared by the lists that open what they show.
#include <functional>

class QListWidget;
class QListWidgetItem;

namespace list_keys {

// Enter or Return on the list's current item calls `open` with it.
void open_on_enter(QListWidget* list, std::function<void(QListWidgetItem*)> open);

}  // namespace list_keys
