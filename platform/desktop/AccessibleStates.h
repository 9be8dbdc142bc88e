#pragma once
// Telling screen readers, as it happens, that states of a control changed.
//
// Qt's QAccessibleStateChangeEvent goes to every accessibility backend, but Qt 6.4's AT-SPI bridge
// (the one Linux screen readers listen to) passes on changes of checked, active and enabled only:
// a card header that opened or closed said nothing, its expanded state was right only when read
// again. For the states it drops (expanded, collapsed) the change goes to AT-SPI here, as the
// bridge sends the states it keeps: an org.a11y.atspi.Event.Object StateChanged signal, from the
// object's path on the bridge's own connection to the accessibility bus (the connection Qt names
// "a11y"), which a listener hears as object:state-changed:expanded. Without that connection
// (accessibility off, or no AT-SPI bridge on this platform) Qt's event is all that goes.
//
//   AccessibleStates::changed(header, expandedAndCollapsed);   // after the control changed
//
// Main thread only.
#include <QAccessible>
#include <QString>

class QObject;

namespace orvella::desktop::AccessibleStates {

// The name of the connection to the accessibility bus that Qt's AT-SPI bridge makes.
inline constexpr const char* kBridgeConnection = "a11y";

// Sends Qt's state-change event for `object` with the states in `states` and, for those among
// them that Qt's AT-SPI bridge drops, the AT-SPI signal with each one's value as it is now.
void changed(QObject* object, QAccessible::State states);

// Where the AT-SPI bridge serves `object`: "/org/a11y/atspi/accessible/<Qt's id of it>".
QString atSpiPath(QObject* object);

}  // namespace orvella::desktop::AccessibleStates
