#pragma once

class QWidget;

namespace olvenor {

// Some desktop platform themes (KDE's) give every caption a keyboard mnemonic of their own; the
// window's captions have none. Does nothing where no such theme is loaded.
void DisableAutoMnemonics(QWidget* window);

} // namespace olvenor
