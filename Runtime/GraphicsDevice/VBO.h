#pragma once
// A device vertex buffer. Devices derive their buffer classes from it; the
// creating device keeps every live one in a list (GfxDevice::OnCreateVBO) so
// that a device reset can reach them all, and GfxDevice::DeleteVBO unlinks and
// deletes it.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"

class VBO
{
public:
    VBO() = default;
    virtual ~VBO() = default;
    VBO(const VBO&) = delete;
    VBO& operator=(const VBO&) = delete;

    IntrusiveListNode<VBO> m_LiveListNode{this};
};
