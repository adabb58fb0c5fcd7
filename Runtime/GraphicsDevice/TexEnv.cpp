#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cmath>

const char* GetTextureDimensionName(int dimension)
{
    static const char* const kNames[] = {"NONE", "1D", "2D", "3D", "cubemap", "any"};
    return dimension >= 0 && dimension <= kTexDimAny ? kNames[dimension] : "unknown";
}

void TexEnvUserList::Add(TexEnv* user)
{
    if (!user)
        return;
    user->SetTextureUser(this, int(m_Users.size()));
    m_Users.push_back(user);
}

void TexEnvUserList::Remove(TexEnv* user, int index)
{
    // An index that does not name this user is a binding of another texture, or one already removed.
    if (!user || index < 0 || size_t(index) >= m_Users.size() || m_Users[index] != user)
        return;
    TexEnv* last = m_Users.back();
    m_Users[index] = last;
    last->SetTextureUser(this, index);
    m_Users.pop_back();
    user->SetTextureUser(nullptr, -1);
}

void TexEnvUserList::Clear()
{
    for (TexEnv* user : m_Users)
        user->SetTextureUser(nullptr, -1);
    m_Users.clear_dealloc();
}

TexEnv::TexEnv(const TexEnv& other)
{
    *this = other;
}

TexEnv& TexEnv::operator=(const TexEnv& other)
{
    if (this == &other)
        return *this;
    LeaveTextureUsers();
    m_CurrentDimension = other.m_CurrentDimension;
    m_DeclaredDimension = other.m_DeclaredDimension;
    m_AssignedTextureID = other.m_AssignedTextureID;
    m_TextureID = other.m_TextureID;
    m_OwnerSheet = other.m_OwnerSheet;
    m_ScaleOffset = other.m_ScaleOffset;
    m_UVScaleX = other.m_UVScaleX;
    m_UVScaleY = other.m_UVScaleY;
    m_MipBias = other.m_MipBias;
    m_Matrix = other.m_Matrix;
    m_MatrixName = other.m_MatrixName;
    m_ScaleX = other.m_ScaleX;
    m_ScaleY = other.m_ScaleY;
    m_OffsetX = other.m_OffsetX;
    m_OffsetY = other.m_OffsetY;
    m_IdentityMatrix = other.m_IdentityMatrix;
    m_TexGen = other.m_TexGen;
    m_DefaultTextureName = other.m_DefaultTextureName;
    // The texture must hear about the copy too, or it would outlive it unseen.
    if (other.m_UserList)
        other.m_UserList->Add(this);
    return *this;
}

TexEnv::~TexEnv()
{
    LeaveTextureUsers();
}

void TexEnv::LeaveTextureUsers()
{
    if (m_UserList)
        m_UserList->Remove(this, m_TextureUserIndex);
    m_UserList = nullptr;
    m_TextureUserIndex = -1;
}

void TexEnv::SetTextureIDAndUVScale(TextureID id, float uvScaleX, float uvScaleY)
{
    m_TextureID = id;
    m_MipBias = 0.0f;
    LeaveTextureUsers();
    m_ScaleOffset = nullptr;
    m_UVScaleX = uvScaleX;
    m_UVScaleY = uvScaleY;
}

void TexEnv::SetBuiltinTexture(TextureID id, int dimension)
{
    SetTextureIDAndUVScale(id, 1.0f, 1.0f);
    m_AssignedTextureID = id;
    m_CurrentDimension = dimension;
}

// Values a float round trip left next to the neutral one must not cost the
// identity fast path: they become exactly neutral and leave the flag alone.
void TexEnv::SetScaleOrOffset(float x, float y, float neutral, float& outX, float& outY, int matrixX, int matrixY)
{
    if (std::fabs(x - neutral) < 1e-6f && std::fabs(y - neutral) < 1e-6f)
        x = y = neutral;
    else
        m_IdentityMatrix = false;
    outX = x;
    outY = y;
    m_Matrix[matrixX] = x;
    m_Matrix[matrixY] = y;
}

void TexEnv::SetScale(float x, float y)
{
    SetScaleOrOffset(x, y, 1.0f, m_ScaleX, m_ScaleY, 0, 5);
}

void TexEnv::SetOffset(float x, float y)
{
    SetScaleOrOffset(x, y, 0.0f, m_OffsetX, m_OffsetY, 12, 13);
}

void TexEnv::SetScaleOffsetComponent(int index, float value)
{
    m_IdentityMatrix = false;
    switch (index)
    {
        case 0: m_ScaleX = value; break;
        case 1: m_ScaleY = value; break;
        case 2: m_OffsetX = value; break;
        case 3: m_OffsetY = value; break;
        default: return;
    }
    RebuildMatrixFromScaleOffset();
}

void TexEnv::RebuildMatrixFromScaleOffset()
{
    m_Matrix[0] = m_ScaleX;
    m_Matrix[5] = m_ScaleY;
    m_Matrix[12] = m_OffsetX;
    m_Matrix[13] = m_OffsetY;
}

void TexEnv::SetMatrix(const Matrix4x4f& matrix)
{
    m_Matrix = matrix;
    m_IdentityMatrix = false;
    m_MatrixName = -1;
}

// The owning material's pass cache holds these values as well; materials
// drop their cached passes themselves once they own sheets.
TexEnvOwnerServices::~TexEnvOwnerServices() = default;

void TexEnv::SetMipBias(float bias)
{
    m_MipBias = bias;
    if (m_OwnerSheet)
        TexEnvOwnerServices::Get().BindingChanged(*m_OwnerSheet);
}

void TexEnv::SetUVScale(float x, float y)
{
    m_UVScaleX = x;
    m_UVScaleY = y;
    if (m_ScaleOffset)
        m_ScaleOffset->Set(m_ScaleX * x, m_ScaleY * y, m_OffsetX, m_OffsetY);
    if (m_OwnerSheet)
        TexEnvOwnerServices::Get().BindingChanged(*m_OwnerSheet);
}
