#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cmath>
#include <cstring>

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
    m_Owner = other.m_Owner;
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

void TexEnv::Declare(int dimension, int defaultTextureName, int matrixName, int texGen)
{
    m_DeclaredDimension = dimension;
    m_CurrentDimension = dimension;
    m_DefaultTextureName = defaultTextureName;
    if (matrixName != -1)
    {
        m_MatrixName = matrixName;
        m_IdentityMatrix = false;
    }
    m_TexGen = texGen;
}

void TexEnv::SetBoundTexture(TextureID assigned, TextureID effective, int dimension, float uvScaleX, float uvScaleY,
                             float mipBias)
{
    m_AssignedTextureID = assigned;
    m_TextureID = effective;
    m_CurrentDimension = dimension;
    m_UVScaleX = uvScaleX;
    m_UVScaleY = uvScaleY;
    m_MipBias = mipBias;
}

void TexEnv::TakeDefaultTexture(TextureID id)
{
    m_TextureID = id;
    if (m_CurrentDimension == kTexDimNone || m_CurrentDimension == kTexDimAny)
        m_CurrentDimension = kTexDim2D;
}

void TexEnv::PrepareData(int nameIndex, const Matrix4x4f* propertyMatrix, TexEnvData* out) const
{
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    int dimension = m_CurrentDimension;
    if (dimension == kTexDimNone || dimension == kTexDimAny)
    {
        // A texture handed over without a dimension (a built-in default, a raw
        // ID) still needs one: the device skips a bind that has none, and the
        // unit would go on sampling whatever texture it held before. Only the
        // record gets it: a shared built-in binding that changed here would
        // fit later lookups it did not fit before.
        dimension =
            m_DeclaredDimension == kTexDimNone || m_DeclaredDimension == kTexDimAny ? kTexDim2D : m_DeclaredDimension;
    }
    out->textureID = m_TextureID;
    out->textureName = nameIndex;
    out->mipBias = m_MipBias;

    bool identity;
    if (propertyMatrix)
    {
        std::memcpy(out->matrix, propertyMatrix->GetPtr(), sizeof(out->matrix));
        identity = false;
    }
    else
    {
        std::memcpy(out->matrix, m_Matrix.GetPtr(), sizeof(out->matrix));
        identity = m_IdentityMatrix;
    }
    if (m_UVScaleX != 1.0f || m_UVScaleY != 1.0f)
    {
        identity = false;
        for (int i = 0; i < 16; i += 4)
        {
            out->matrix[i] *= m_UVScaleX;
            out->matrix[i + 1] *= m_UVScaleY;
        }
    }
    out->SetPacked(dimension, m_TexGen, identity);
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

// The owner's caches (a material's recorded passes) hold these values as well.
void TexEnv::SetMipBias(float bias)
{
    m_MipBias = bias;
    if (m_Owner)
        m_Owner->TexEnvChanged();
}

void TexEnv::SetUVScale(float x, float y)
{
    m_UVScaleX = x;
    m_UVScaleY = y;
    if (m_ScaleOffset)
        m_ScaleOffset->Set(m_ScaleX * x, m_ScaleY * y, m_OffsetX, m_OffsetY);
    if (m_Owner)
        m_Owner->TexEnvChanged();
}
