// The event-log source of the service's log in the Application log: registered with an install
// and removed with an uninstall when the event-log option comes with them. On Linux the same
// registry values are kept in the registry store, and the reports go to syslog.
#pragma once

namespace vdm::service {

// Creates HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\QUORVANE.CL.drv with
// "TypesSupported" and "EventMessageFile" when it cannot be opened for reading, and prints
// "EventLog registration success"; an existing source is left alone and nothing is printed. False
// (after printing "Failed to register EventLog entry") when the key cannot be created.
bool RegisterEventLogSource();

// Deletes the source's key when it can be opened, and prints "EventLog unregistration done".
void UnregisterEventLogSource();

}  // namespace vdm::service
