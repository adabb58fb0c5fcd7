#pragma once
// Every transfer back-end, for the .cpp files that instantiate a class's
// transfer function for all of them (IMPLEMENT_OBJECT_SERIALIZE).

#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"
#include "Runtime/ObjectModel/Serialization/SafeBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryWrite.h"
