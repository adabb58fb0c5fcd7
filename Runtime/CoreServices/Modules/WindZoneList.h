#pragma once
// Every active wind zone, for whoever sums their forces (particle systems,
// trees). A zone links the node it embeds while it is active and unlinks it
// when it leaves its manager; the list owns no zone.
//
//   class WindZone { IntrusiveListNode<WindZone> m_Node{this}; ... };
//   GetWindZoneList().push_back(zone.m_Node);         // activated
//   for (WindZone& zone : GetWindZoneList()) ...
//   zone.m_Node.RemoveFromList();                     // deactivated
//
// Main thread only.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"

class WindZone;

typedef IntrusiveList<WindZone> WindZoneList;

WindZoneList& GetWindZoneList();
