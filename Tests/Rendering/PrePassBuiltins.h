#pragma once
// The deferred loop's built-in shaders and light meshes for tests and
// benchmarks that render on a real device: made live by the data builder's own
// code (the shader texts and primitive meshes the built-in resource files
// carry) and found as the player finds them, the shaders through the script
// mapper and the meshes through the built-in resources.
//
//   PrePassBuiltins builtins;   // after the device and the shader system
//   ASSERT_TRUE(builtins.Start());
//   Material* material = Material::CreateMaterial(builtins.diffuse, kHideAndDontSave);
//   ...
//   builtins.Stop();           // before the device goes

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/TestSupport/TestBuiltinResources.h"
#include "Tools/DataBuilder/BuiltinShaderTexts.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"

#include <algorithm>
#include <string>
#include <vector>

struct PrePassBuiltins
{
    TestBuiltinResources resources;
    std::vector<Object*> made;
    Shader* diffuse = nullptr;

    // False when a shader or mesh is missing or unsupported on this device.
    bool Start()
    {
        BuiltinResourceServices::Install(&resources);
        auto* mapper = static_cast<ScriptMapper*>(
            Object::CreateByClassID(ClassID(ScriptMapper), 0, kMemManager, kCreateObjectDefault));
        made.push_back(mapper);
        SetManagerInSlot(kManagerSlotScriptMapper, mapper);
        bool complete = true;
        for (const char* name : {"Internal-PrePassLighting", "Internal-PrePassCollectShadows",
                                 "Internal-CombineDepthNormals", "Camera-DepthTexture", "Camera-DepthNormalTexture",
                                 "Shadow-ScreenBlur", "Internal-BlitCopy", "Diffuse"})
        {
            const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText(name);
            if (!text)
            {
                complete = false;
                continue;
            }
            auto* shader = static_cast<Shader*>(
                Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
            made.push_back(shader);
            shader->SetScriptChecked(EngineString(text->text), false);
            complete = complete && shader->IsSupported();
            mapper->AddShader(shader, shader->GetParsedName().c_str());
            resources.resources[std::string(name) + ".shader"] = shader;
            if (std::string(name) == "Diffuse")
                diffuse = shader;
        }
        for (const char* name : {"icosphere.fbx", "icosahedron.fbx", "pyramid.fbx"})
        {
            Mesh* mesh = databuilder::MakeBuiltinMesh(name);
            if (!mesh)
            {
                complete = false;
                continue;
            }
            made.push_back(mesh);
            resources.resources[name] = mesh;
        }
        return complete;
    }

    void Stop()
    {
        SetManagerInSlot(kManagerSlotScriptMapper, nullptr);
        // The hidden materials the loops keep for these shaders go with them.
        dynamic_array<InstanceID> materials(kMemTempAlloc);
        Object::FindAllDerivedObjects(ClassID(Material), &materials, false);
        for (InstanceID id : materials)
            if (auto* material = dynamic_object_cast<Material>(PPtr<Object>::Dereference(id)))
                if (std::find(made.begin(), made.end(), material->GetShader()) != made.end())
                    DestroyObjectImmediateChecked(material, true);
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            DestroyObjectImmediateChecked(*it, true);
        made.clear();
        resources.resources.clear();
        BuiltinResourceServices::Install(nullptr);
    }
};
