#!/usr/bin/env python3
"""Writes the hangar's deck hand into demo/game.json.

The deck hand is a humanoid robot of boxes skinned to sixteen bones, each
mapped to the human bone of its name, set up in a T-pose; his humanoid
clips are muscle curves, played by his Animator controller: a 1D blend tree
of "Idle", "Walk" and "Run" on "Speed", "Wave" from any state on the trigger
"Wave" (back to the tree on exit time), and an additive "Arms" layer masked
to the arms' muscles. Hand-writing a skinned mesh of 432 vertices and five
clips of sampled curves would be error-prone, so they are computed here; run
it again after changing the rig:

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
    ("LeftLowerArm", "LeftUpperArm", (-0.3, 0, 0)),
    ("LeftHand", "LeftLowerArm", (-0.28, 0, 0)),
    ("RightUpperArm", "Chest", (0.3, 0.3, 0)),
    ("RightLowerArm", "RightUpperArm", (0.3, 0, 0)),
    ("RightHand", "RightLowerArm", (0.28, 0, 0)),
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
    ("LeftUpperArm", (-0.14, 0, 0), (0.32, 0.12, 0.12), 0),
    ("LeftLowerArm", (-0.13, 0, 0), (0.3, 0.1, 0.1), 0),
    ("LeftHand", (-0.07, 0, 0), (0.15, 0.09, 0.11), 1),
    ("RightUpperArm", (0.14, 0, 0), (0.32, 0.12, 0.12), 0),
    ("RightLowerArm", (0.13, 0, 0), (0.3, 0.1, 0.1), 0),
    ("RightHand", (0.07, 0, 0), (0.15, 0.09, 0.11), 1),
    ("LeftUpperLeg", (0, -0.21, 0), (0.16, 0.46, 0.16), 0),
    ("LeftLowerLeg", (0, -0.21, 0), (0.13, 0.44, 0.13), 0),
    ("LeftFoot", (0, -0.02, 0.05), (0.15, 0.1, 0.3), 1),
    ("RightUpperLeg", (0, -0.21, 0), (0.16, 0.46, 0.16), 0),
    ("RightLowerLeg", (0, -0.21, 0), (0.13, 0.44, 0.13), 0),
    ("RightFoot", (0, -0.02, 0.05), (0.15, 0.1, 0.3), 1),
]

# The human pose mask's bits of the arms: bit m + 1 is muscle m, and the arms'
# muscles run from "Left Shoulder Down-Up" (34) to "Right Hand In-Out" (51).
ARM_MASK_BITS = list(range(35, 53))
# The body's standing height in human scales ("RootT.y"), which puts his feet on the floor.
ROOT_HEIGHT = 1.0
# "Left Arm Down-Up" and its right twin while the arms hang.
ARM_DOWN = -0.7


def r(value):
    return round(value, 5)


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


def muscle(name, value_at, times):
    return {"class": "Animator", "property": name, "keys": [[r(t), r(value_at(t))] for t in times]}


def body(curves, height=ROOT_HEIGHT):
    """The muscle curves of a clip with the body upright at its standing height."""
    return [muscle("RootT.y", lambda t: height, [0, 1]), muscle("RootQ.w", lambda t: 1, [0, 1])] + curves


def arms_down(sides=("Left", "Right")):
    curves = []
    for side in sides:
        curves.append(muscle(side + " Arm Down-Up", lambda t: ARM_DOWN, [0, 1]))
        curves.append(muscle(side + " Forearm Stretch", lambda t: 0.7, [0, 1]))
    return curves


def gait(stride, knee, bob, lean):
    """A looping one-second gait: legs swinging by stride, knees bending on the way forward."""
    times = [i / 8 for i in range(9)]
    curves = []
    for side, phase in (("Left", 0.0), ("Right", 0.5)):
        # An eighth of a cycle ahead: the deck hand's half-second frames find both legs apart.
        swing = lambda t, p=phase: stride * math.sin(2 * math.pi * (t + p + 0.125))
        bend = lambda t, p=phase: 1 - knee * (max(0.0, math.sin(2 * math.pi * (t + p + 0.375))) + 0.2)
        curves.append(muscle(side + " Upper Leg Front-Back", swing, times))
        curves.append(muscle(side + " Lower Leg Stretch", bend, times))
        curves.append(muscle(side + " Foot Up-Down", lambda t, s=swing: -0.5 * s(t), times))
    curves.append(muscle("Spine Front-Back", lambda t: lean, [0, 1]))
    curves.append(muscle("RootT.y", lambda t: ROOT_HEIGHT - bob * abs(math.cos(2 * math.pi * t)), times))
    curves.append(muscle("RootQ.w", lambda t: 1, [0, 1]))
    return {"type": "humanoid", "loop": True, "curves": curves + arms_down()}


def idle():
    times = [i / 4 for i in range(5)]
    curves = [muscle("Head Turn Left-Right", lambda t: 0.3 * math.sin(2 * math.pi * t), times)]
    for side in ("Left", "Right"):
        curves.append(muscle(side + " Upper Leg Front-Back", lambda t: 0, [0, 1]))
        curves.append(muscle(side + " Lower Leg Stretch", lambda t: 1, [0, 1]))
    return {"type": "humanoid", "loop": True, "curves": body(curves) + arms_down()}


def wave():
    """The right arm raised over the head for 1.5 s, the forearm swinging three times."""
    length = 1.5
    times = [length * i / 18 for i in range(19)]

    def up(t):
        x = min(1.0, t / length / 0.15, (1 - t / length) / 0.15)
        return 3 * x * x - 2 * x * x * x

    curves = [muscle("Right Arm Down-Up", lambda t: ARM_DOWN + (1.0 - ARM_DOWN) * up(t), times),
              muscle("Right Forearm Stretch", lambda t: 0.7 - 0.9 * up(t) * (0.5 + 0.5 * math.sin(6 * math.pi * t / length)),
                     times)]
    for side in ("Left", "Right"):
        curves.append(muscle(side + " Upper Leg Front-Back", lambda t: 0, [0, length]))
        curves.append(muscle(side + " Lower Leg Stretch", lambda t: 1, [0, length]))
    return {"type": "humanoid", "curves": body(curves) + arms_down(("Left",))}


def arm_swing():
    """Arms swinging against the legs: the additive layer's motion (no swing at its first frame)."""
    times = [i / 8 for i in range(9)]
    curves = []
    for side, phase in (("Left", 0.5), ("Right", 0.0)):
        curves.append(muscle(side + " Arm Front-Back",
                             lambda t, p=phase: 0.5 * (math.sin(2 * math.pi * (t + p + 0.125)) -
                                                       math.sin(2 * math.pi * (p + 0.125))), times))
    return {"type": "humanoid", "loop": True, "curves": curves}


def described(name, klass, fields):
    return {"name": name, "class": klass, "fields": fields}


def clip_object(name, title, clip):
    clip = dict(clip)
    clip.pop("name", None)
    return {"name": name, "class": "AnimationClip", "fields": {"m_Name": title}, "clip": clip}


def assets():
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
        clip_object("deckHandWalk", "Deck Hand Walk", gait(0.35, 0.5, 0.02, 0.1)),
        clip_object("deckHandRun", "Deck Hand Run", gait(0.6, 0.9, 0.04, 0.35)),
        clip_object("deckHandWave", "Deck Hand Wave", wave()),
        clip_object("deckHandArmSwing", "Deck Hand Arm Swing", arm_swing()),
        {"name": "deckHandController", "class": "AnimatorController", "fields": {"m_Name": "Deck Hand"},
         "controller": {
             "parameters": [{"name": "Speed", "type": "float"}, {"name": "Wave", "type": "trigger"}],
             "layers": [
                 {"name": "Base Layer", "defaultState": "Locomotion", "ikPass": True,
                  "states": [{"name": "Locomotion", "loop": True, "blendTree": {"parameter": "Speed", "children": [
                      {"clip": "@deckHandIdle", "threshold": 0}, {"clip": "@deckHandWalk", "threshold": 0.5},
                      {"clip": "@deckHandRun", "threshold": 1}]}},
                             {"name": "Wave", "clip": "@deckHandWave"}],
                  "transitions": [{"from": "Wave", "to": "Locomotion", "duration": 0.25,
                                   "conditions": [{"mode": "exitTime", "exitTime": 0.85}]}],
                  "anyStateTransitions": [{"to": "Wave", "duration": 0.25, "canTransitionToSelf": False,
                                           "conditions": [{"mode": "if", "parameter": "Wave"}]}]},
                 {"name": "Arms", "blending": "additive", "weight": 0, "defaultState": "Swing", "ikPass": False,
                  "bodyMask": ARM_MASK_BITS,
                  "states": [{"name": "Swing", "clip": "@deckHandArmSwing", "loop": True}]}]}},
        {"name": "deckHandAvatar", "class": "Avatar", "fields": {"m_Name": "Deck Hand"},
         "avatar": {"type": "humanoid", "hierarchy": [{"name": "Deck Hand"}] + [
             {"name": name, "parent": parent or "Deck Hand", "position": list(position)}
             for name, parent, position in BONES],
             # Each bone is named as the human bone it is.
             "human": [[name, name] for name, _, _ in BONES]}},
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
                   "m_Avatar": "@deckHandAvatar", "m_ApplyRootMotion": False}),
        described("deckHandRenderer", "SkinnedMeshRenderer",
                  {"m_GameObject": "@deckHand", "m_Enabled": True,
                   "m_Materials": ["@deckHandSuitMaterial", "@deckHandTrimMaterial"], "m_Mesh": "@deckHandMesh",
                   "m_Bones": [ref(name) for name, _, _ in BONES], "m_UpdateWhenOffscreen": True,
                   "m_DirtyAABB": True}),
        described("deckHandScript", "MonoBehaviour",
                  {"m_GameObject": "@deckHand", "m_Enabled": 1, "m_Script": "@deckHandClass",
                   "beacon": "@signalBeaconTransform", "ship": "@shipTransform"}),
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
