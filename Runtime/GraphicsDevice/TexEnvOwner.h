#pragma once
// Whoever holds a binding and caches what it yields (a property sheet, whose
// material's recorded pass set-ups hold the old mip bias or scale): told when
// the bound texture changes those values. A binding without an owner tells
// nobody.
class TexEnvOwner
{
public:
    virtual void TexEnvChanged() = 0;

protected:
    ~TexEnvOwner() = default;
};
