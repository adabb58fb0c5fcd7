#!/usr/bin/env python3
"""Writes the hangar's deck hand into demo/game.json.

The deck hand is a robot of boxes skinned to sixteen bones, animated by its
Animator controller: a 1D blend tree of "Idle", "Walk" and "Run" on "Speed",
"Wave" from any state on the trigger "Wave" (back to the tree on exit time),
and an additive "Arms" layer masked to the arm bones. Hand-writing a skinned
mesh of 384 vertices and five clips of sampled rotations would be error-prone,
so they are computed here; run it again after changing the rig:

    python3 demo/MakeDeckHand.py

It replaces the objects it wrote before (names starting with "deckHand") and
leaves the rest of the file as it stands.
"""
import json
import math
import os

ROOT = os.path.dirname(os.path.abspath(__file__))
GAME = os.path.join(ROOT, "game.json")

# name, parent, local position (the character faces +z, his right is +x).
BONES = [
    ("Hips", None, (0, 1.0, 0)),
    ("Spine", "Hips", (0, 0.12, 0)),
    ("Chest", "Spine", (0, 0.28, 0)),
    ("Head", "Chest", (0, 0.38, 0)),
    ("LeftUpperArm", "Chest", (-0.3, 0.3, 0)),
    ("LeftLowerArm", "LeftUpperArm", (0, -0.3, 0)),
    ("LeftHand", "LeftLowerArm", (0, -0.28, 0)),
    ("RightUpperArm", "Chest", (0.3, 0.3, 0)),
    ("RightLowerArm", "RightUpperArm", (0, -0.3, 0)),
    ("RightHand", "RightLowerArm", (0, -0.28, 0)),
    ("LeftUpperLeg", "Hips", (-0.13, -0.04, 0)),
    ("LeftLowerLeg", "LeftUpperLeg", (0, -0.44, 0)),
    ("LeftFoot", "LeftLowerLeg", (0, -0.44, 0)),
    ("RightUpperLeg", "Hips", (0.13, -0.04, 0)),
    ("RightLowerLeg", "RightUpperLeg", (0, -0.44, 0)),
    ("RightFoot", "RightLowerLeg", (0, -0.44, 0)),
]

# bone, centre in the bone's space, size, sub-mesh (0 the suit, 1 the dark parts).
BOXES = [
    ("Hips", (0, 0.02, 0), (0.36, 0.2, 0.22), 1),
    ("Spine", (0, 0.14, 0), (0.3, 0.3, 0.18), 0),
    ("Chest", (0, 0.18, 0), (0.5, 0.38, 0.26), 0),
    ("Chest", (0, 0.3, 0.14), (0.3, 0.08, 0.03), 1),
    ("Head", (0, 0.15, 0), (0.26, 0.28, 0.26), 0),
    ("Head", (0, 0.17, 0.135), (0.2, 0.08, 0.02), 1),
    ("LeftUpperArm", (0, -0.14, 0), (0.12, 0.32, 0.12), 0),
    ("LeftLowerArm", (0, -0.13, 0), (0.1, 0.3, 0.1), 0),
    ("LeftHand", (0, -0.07, 0), (0.09, 0.15, 0.11), 1),
    ("RightUpperArm", (0, -0.14, 0), (0.12, 0.32, 0.12), 0),
    ("RightLowerArm", (0, -0.13, 0), (0.1, 0.3, 0.1), 0),
    ("RightHand", (0, -0.07, 0), (0.09, 0.15, 0.11), 1),
    ("LeftUpperLeg", (0, -0.21, 0), (0.16, 0.46, 0.16), 0),
    ("LeftLowerLeg", (0, -0.21, 0), (0.13, 0.44, 0.13), 0),
    ("LeftFoot", (0, -0.02, 0.05), (0.15, 0.1, 0.3), 1),
    ("RightUpperLeg", (0, -0.21, 0), (0.16, 0.46, 0.16), 0),
    ("RightLowerLeg", (0, -0.21, 0), (0.13, 0.44, 0.13), 0),
    ("RightFoot", (0, -0.02, 0.05), (0.15, 0.1, 0.3), 1),
]

ARM_BONES = ["LeftUpperArm", "LeftLowerArm", "LeftHand", "RightUpperArm", "RightLowerArm", "RightHand"]


def r(value):
    return round(value, 5)


def bone_paths():
    parents = {name: parent for name, parent, _ in BONES}
    paths = {}
    for name, _, _ in BONES:
        chain, at = [], name
        while at is not None:
            chain.append(at)
            at = parents[at]
        paths[name] = "/".join(reversed(chain))
    return paths


def bone_world_positions():
    world = {}
    for name, parent, local in BONES:
        base = world[parent] if parent else (0, 0, 0)
        world[name] = tuple(b + l for b, l in zip(base, local))
    return world


def make_mesh():
    world = bone_world_positions()
    index = {name: i for i, (name, _, _) in enumerate(BONES)}
    vertices, normals, skin = [], [], []
    sub_meshes = [[], []]
    # Each face: its normal and the two axes spanning it (corners in winding order seen from outside).
    faces = [((1, 0, 0), (0, 0, 1), (0, 1, 0)), ((-1, 0, 0), (0, 1, 0), (0, 0, 1)),
             ((0, 1, 0), (1, 0, 0), (0, 0, 1)), ((0, -1, 0), (0, 0, 1), (1, 0, 0)),
             ((0, 0, 1), (0, 1, 0), (1, 0, 0)), ((0, 0, -1), (1, 0, 0), (0, 1, 0))]
    for bone, centre, size, sub in BOXES:
        origin = [w + c for w, c in zip(world[bone], centre)]
        half = [s / 2 for s in size]
        for normal, u, v in faces:
            first = len(vertices)
            for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                vertices.append([r(origin[k] + half[k] * (normal[k] + su * u[k] + sv * v[k])) for k in range(3)])
                normals.append(list(normal))
                skin.append({"weights": [1.0, 0.0, 0, 0], "bones": [index[bone], 0, 0, 0]})
            # Front faces are those whose corners b - a, c - a cross along the outward normal.
            a, b, c = (vertices[first + i] for i in (0, 2, 1))
            e1 = [b[k] - a[k] for k in range(3)]
            e2 = [c[k] - a[k] for k in range(3)]
            cross = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
            if sum(cross[k] * normal[k] for k in range(3)) > 0:
                sub_meshes[sub] += [first, first + 2, first + 1, first, first + 3, first + 2]
            else:
                sub_meshes[sub] += [first, first + 1, first + 2, first, first + 2, first + 3]
    bind_poses = [[1, 0, 0, r(-world[name][0]), 0, 1, 0, r(-world[name][1]), 0, 0, 1, r(-world[name][2]), 0, 0, 0, 1]
                  for name, _, _ in BONES]
    return {"vertices": vertices, "normals": normals, "subMeshes": sub_meshes, "skin": skin, "bindPoses": bind_poses}


def quat(axis, degrees):
    half = math.radians(degrees) / 2
    s = math.sin(half)
    return [axis[0] * s, axis[1] * s, axis[2] * s, math.cos(half)]


def rotation_curves(path, axis, angle_at, times):
    """Four localRotation curves of a turn about one axis, sampled at the given times."""
    samples = [(t, quat(axis, angle_at(t))) for t in times]
    return [{"path": path, "class": "Transform", "property": "localRotation." + c,
             "keys": [[r(t), r(q[i])] for t, q in samples]} for i, c in enumerate("xyzw")]


def position_curve(path, component, value_at, times):
    return {"path": path, "class": "Transform", "property": "localPosition." + component,
            "keys": [[r(t), r(value_at(t))] for t in times]}


def gait(name, stride, knee, bob, lean):
    """A looping one-second gait: legs swinging by stride degrees, knees bending on the way forward."""
    paths = bone_paths()
    times = [i / 8 for i in range(9)]
    hips_y = BONES[0][2][1]
    curves = []
    for side, phase in (("Left", 0.0), ("Right", 0.5)):
        # An eighth of a cycle ahead: the deck hand's half-second frames find both legs apart.
        swing = lambda t, p=phase: -stride * math.sin(2 * math.pi * (t + p + 0.125))
        bend = lambda t, p=phase: knee * max(0.0, math.sin(2 * math.pi * (t + p + 0.375))) + knee * 0.2
        curves += rotation_curves(paths[side + "UpperLeg"], (1, 0, 0), swing, times)
        curves += rotation_curves(paths[side + "LowerLeg"], (1, 0, 0), bend, times)
        curves += rotation_curves(paths[side + "Foot"], (1, 0, 0), lambda t, s=swing: -0.5 * s(t), times)
    curves.append(position_curve(paths["Hips"], "y", lambda t: hips_y - bob * abs(math.cos(2 * math.pi * t)), times))
    curves += rotation_curves(paths["Spine"], (1, 0, 0), lambda t: lean, times)
    return {"type": "generic", "loop": True, "curves": curves, "name": name}


def idle():
    paths = bone_paths()
    times = [i / 4 for i in range(5)]
    hips_y = BONES[0][2][1]
    curves = [position_curve(paths["Hips"], "y", lambda t: hips_y - 0.015 * (1 - math.cos(2 * math.pi * t)), times)]
    curves += rotation_curves(paths["Head"], (0, 1, 0), lambda t: 10 * math.sin(2 * math.pi * t), times)
    for side in ("Left", "Right"):
        for bone in ("UpperLeg", "LowerLeg", "Foot"):
            curves += rotation_curves(paths[side + bone], (1, 0, 0), lambda t: 0, [0, 1])
    curves += rotation_curves(paths["Spine"], (1, 0, 0), lambda t: 0, [0, 1])
    return {"type": "generic", "loop": True, "curves": curves}


def wave():
    """The right arm raised over the head for 1.5 s, the forearm swinging three times."""
    paths = bone_paths()
    length = 1.5
    times = [length * i / 18 for i in range(19)]

    def raise_arm(t):
        up = min(1.0, t / length / 0.15, (1 - t / length) / 0.15)
        return 150 * (3 * up * up - 2 * up * up * up)

    curves = rotation_curves(paths["RightUpperArm"], (0, 0, 1), raise_arm, times)
    curves += rotation_curves(paths["RightLowerArm"], (0, 0, 1),
                              lambda t: 30 * math.sin(6 * math.pi * t / length) * raise_arm(t) / 150, times)
    curves += rotation_curves(paths["Head"], (0, 1, 0), lambda t: 0, [0, 1])
    return {"type": "generic", "curves": curves}


def arm_swing():
    """Arms swinging against the legs, elbows bent: the additive layer's motion (no turn at its first frame)."""
    paths = bone_paths()
    times = [i / 8 for i in range(9)]
    curves = []
    for side, phase in (("Left", 0.5), ("Right", 0.0)):
        curves += rotation_curves(paths[side + "UpperArm"], (1, 0, 0),
                                  lambda t, p=phase: -30 * math.sin(2 * math.pi * (t + p + 0.125)) + 30 * math.sin(
                                      2 * math.pi * (p + 0.125)), times)
        curves += rotation_curves(paths[side + "LowerArm"], (1, 0, 0),
                                  lambda t, p=phase: -25 * (1 - math.cos(2 * math.pi * t)) / 2, times)
    return {"type": "generic", "loop": True, "curves": curves}


def described(name, klass, fields):
    return {"name": name, "class": klass, "fields": fields}


def clip_object(name, title, clip):
    clip = dict(clip)
    clip.pop("name", None)
    return {"name": name, "class": "AnimationClip", "fields": {"m_Name": title}, "clip": clip}


def assets():
    paths = bone_paths()
    mesh = make_mesh()
    return [
        {"name": "deckHandMesh", "class": "Mesh", "fields": {"m_Name": "Deck Hand"}, "mesh": mesh},
        described("deckHandSuitMaterial", "Material",
                  {"m_Name": "Deck Hand Suit", "m_Shader": "@builtin:Diffuse",
                   "m_SavedProperties": {"m_Colors": [[{"name": "_Color"}, [0.9, 0.9, 0.92, 1]]]}}),
        described("deckHandTrimMaterial", "Material",
                  {"m_Name": "Deck Hand Trim", "m_Shader": "@builtin:Diffuse",
                   "m_SavedProperties": {"m_Colors": [[{"name": "_Color"}, [0.95, 0.45, 0.1, 1]]]}}),
        clip_object("deckHandIdle", "Deck Hand Idle", idle()),
        clip_object("deckHandWalk", "Deck Hand Walk", gait("Walk", 28, 40, 0.04, 4)),
        clip_object("deckHandRun", "Deck Hand Run", gait("Run", 45, 80, 0.08, 14)),
        clip_object("deckHandWave", "Deck Hand Wave", wave()),
        clip_object("deckHandArmSwing", "Deck Hand Arm Swing", arm_swing()),
        {"name": "deckHandController", "class": "AnimatorController", "fields": {"m_Name": "Deck Hand"},
         "controller": {
             "parameters": [{"name": "Speed", "type": "float"}, {"name": "Wave", "type": "trigger"}],
             "layers": [
                 {"name": "Base Layer", "defaultState": "Locomotion",
                  "states": [{"name": "Locomotion", "loop": True, "blendTree": {"parameter": "Speed", "children": [
                      {"clip": "@deckHandIdle", "threshold": 0}, {"clip": "@deckHandWalk", "threshold": 0.5},
                      {"clip": "@deckHandRun", "threshold": 1}]}},
                             {"name": "Wave", "clip": "@deckHandWave"}],
                  "transitions": [{"from": "Wave", "to": "Locomotion", "duration": 0.25,
                                   "conditions": [{"mode": "exitTime", "exitTime": 0.85}]}],
                  "anyStateTransitions": [{"to": "Wave", "duration": 0.25, "canTransitionToSelf": False,
                                           "conditions": [{"mode": "if", "parameter": "Wave"}]}]},
                 {"name": "Arms", "blending": "additive", "weight": 0, "defaultState": "Swing",
                  "skeletonMask": [{"path": paths[b], "weight": 1} for b in ARM_BONES],
                  "states": [{"name": "Swing", "clip": "@deckHandArmSwing", "loop": True}]}]}},
        {"name": "deckHandAvatar", "class": "Avatar", "fields": {"m_Name": "Deck Hand"},
         "avatar": {"type": "generic", "hierarchy": [{"name": "Deck Hand"}] + [
             {"name": name, "parent": parent or "Deck Hand", "position": list(position)}
             for name, parent, position in BONES]}},
    ]


def scene():
    def ref(name):
        return "@deckHand" + name + "Transform"

    objects = [
        described("deckHand", "GameObject",
                  {"m_Name": "Deck Hand", "m_IsActive": True,
                   "m_Component": [[4, "@deckHandTransform"], [95, "@deckHandAnimator"], [137, "@deckHandRenderer"],
                                   [114, "@deckHandScript"]]}),
        described("deckHandTransform", "Transform",
                  {"m_GameObject": "@deckHand", "m_Children": [ref("Hips")]}),
        described("deckHandAnimator", "Animator",
                  {"m_GameObject": "@deckHand", "m_Enabled": 1, "m_Controller": "@deckHandController",
                   "m_Avatar": "@deckHandAvatar"}),
        described("deckHandRenderer", "SkinnedMeshRenderer",
                  {"m_GameObject": "@deckHand", "m_Enabled": True,
                   "m_Materials": ["@deckHandSuitMaterial", "@deckHandTrimMaterial"], "m_Mesh": "@deckHandMesh",
                   "m_Bones": [ref(name) for name, _, _ in BONES], "m_UpdateWhenOffscreen": True,
                   "m_DirtyAABB": True}),
        described("deckHandScript", "MonoBehaviour",
                  {"m_GameObject": "@deckHand", "m_Enabled": 1, "m_Script": "@deckHandClass",
                   "beacon": "@signalBeaconTransform"}),
    ]
    children = {}
    for name, parent, _ in BONES:
        children.setdefault(parent, []).append(name)
    for name, parent, position in BONES:
        objects.append(described("deckHand" + name, "GameObject",
                                 {"m_Name": name, "m_IsActive": True, "m_Component": [[4, ref(name)]]}))
        transform = {"m_GameObject": "@deckHand" + name, "m_Father": ref(parent) if parent else "@deckHandTransform",
                     "m_LocalPosition": list(position)}
        if name in children:
            transform["m_Children"] = [ref(child) for child in children[name]]
        objects.append(described("deckHand" + name + "Transform", "Transform", transform))
    return objects


def replace(objects, new, before=None):
    kept = [o for o in objects if not o["name"].startswith("deckHand")]
    at = len(kept)
    if before is not None:
        at = next((i for i, o in enumerate(kept) if o["name"] == before), at)
    return kept[:at] + new + kept[at:]


def main():
    with open(GAME) as f:
        game = json.load(f)
    files = {entry["path"]: entry for entry in game["files"]}
    files["mainData"]["objects"] = replace(files["mainData"]["objects"], scene(), before="hangarScene")
    files["sharedassets0.assets"]["objects"] = replace(files["sharedassets0.assets"]["objects"], assets())
    scripts = game["scripts"]
    sources = scripts["assemblies"][0]["sources"]
    if "Scripts/DeckHand.cs" not in sources:
        sources.append("Scripts/DeckHand.cs")
    classes = [c for c in scripts["classes"] if c["name"] != "deckHandClass"]
    classes.append({"name": "deckHandClass", "file": "mainData", "class": "DeckHand", "namespace": "",
                    "assembly": "Assembly-CSharp.dll", "executionOrder": 0})
    scripts["classes"] = classes
    with open(GAME, "w") as f:
        f.write(json.dumps(game, indent=2) + "\n")


if __name__ == "__main__":
    main()
