// The 2D world in the real player: a game whose settings store gravity
// (0, -5) and whose level holds a ball with a Rigidbody2D, a crate falling on
// a floor and a pebble falling through a trigger zone; C# scripts drive the
// bodies through the script API and log what they see and the messages they get.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The probe is a state machine stepped by FixedUpdate. Phase 0 pins the ball at (0, 10) and zeroes
// calls, so phase 1 at calls == 50 sees exactly fifty steps. Phase 2 runs one step after
// MovePosition and zeroes calls again; phases 3 and 4 both count from there. Phase 4 waits for the
// static flags CrateProbe.rested and PebbleProbe.left and at least 200 calls, or gives up after
// 1000, then queries the scene and quits. The "P2D" log lines are matched as literal text by the
// test, so changing a format here means changing its expectation there.
const char* const kProbeScript = R"(using System;
using ZarvoEngine;
public class Physics2DProbe : MonoBehaviour {
    Rigidbody2D ball;
    HingeJoint2D hinge;
    SliderJoint2D lift;
    float cartStart;
    int calls;
    int phase;
    static string F(float value) { return value.ToString("F3"); }
    void Start() {
        ball = GameObject.Find("Ball").GetComponent<Rigidbody2D>();
        Debug.Log("P2D settings gravity " + F(Physics2D.gravity.x) + " " + F(Physics2D.gravity.y));
        Rigidbody2D gone = gameObject.AddComponent<Rigidbody2D>();
        DestroyImmediate(gone);
        try { gone.mass = 2; Debug.Log("P2D destroyed self raised nothing"); }
        catch (NullReferenceException) { Debug.Log("P2D destroyed self NullReferenceException"); }
        Physics2D.velocityIterations = 0;
        Debug.Log("P2D iterations " + Physics2D.velocityIterations);
        PhysicsMaterial2D material = new PhysicsMaterial2D("Rubber");
        material.friction = -1;
        material.bounciness = 200000;
        Debug.Log("P2D material " + material.name + " " + F(material.friction) + " " + F(material.bounciness));
        GameObject shapes = new GameObject("Shapes");
        shapes.transform.position = new Vector3(60, 0, 0);
        PolygonCollider2D polygon = shapes.AddComponent<PolygonCollider2D>();
        polygon.SetPath(0, new Vector2[] { new Vector2(0, 0), new Vector2(3, 0), new Vector2(3, 1), new Vector2(1, 1),
                                           new Vector2(1, 3), new Vector2(0, 3) });
        Debug.Log("P2D polygon L " + (polygon.shapeCount >= 2) + " " + polygon.errorState + " " + polygon.GetTotalPointCount());
        try { polygon.GetPath(1); } catch (ArgumentException e) { Debug.Log("P2D polygon " + e.Message); }
        try { polygon.GetPath(-1); } catch (ArgumentException e) { Debug.Log("P2D polygon " + e.Message); }
        polygon.CreatePrimitive(2);
        // Sizes no allocation serves and geometry of no finite size are refused; the collider keeps its shape.
        try { polygon.CreatePrimitive(int.MaxValue); } catch (OutOfMemoryException) { Debug.Log("P2D polygon sides refused"); }
        polygon.CreatePrimitive(5, new Vector2(float.PositiveInfinity, 1));
        try { polygon.pathCount = int.MaxValue; } catch (OutOfMemoryException) { Debug.Log("P2D polygon paths refused"); }
        try { polygon.pathCount = -1; } catch (ArgumentException e) { Debug.Log("P2D polygon " + e.Message); }
        Debug.Log("P2D polygon kept " + polygon.pathCount + " " + polygon.GetTotalPointCount());
        EdgeCollider2D edge = new GameObject("Line").AddComponent<EdgeCollider2D>();
        edge.points = new Vector2[] { new Vector2(1, 1) };
        edge.points = new Vector2[] { new Vector2(0, 5), new Vector2(2, 5), new Vector2(4, 6) };
        GameObject gate = new GameObject("Gate");
        gate.transform.position = new Vector3(80, 0, 0);
        hinge = gate.AddComponent<HingeJoint2D>();
        gate.GetComponent<Rigidbody2D>().gravityScale = 0;
        JointMotor2D motor = new JointMotor2D();
        motor.motorSpeed = 90;
        motor.maxMotorTorque = 10000;
        hinge.motor = motor;
        JointAngleLimits2D limits = new JointAngleLimits2D();
        limits.min = 0;
        limits.max = 45;
        hinge.limits = limits;
        Debug.Log("P2D hinge " + hinge.useMotor + " " + hinge.useLimits + " " + F(hinge.limits.max) + " " +
                  (hinge.connectedBody == null));
        GameObject liftObject = new GameObject("Lift");
        liftObject.transform.position = new Vector3(150, 0, 0);
        lift = liftObject.AddComponent<SliderJoint2D>();
        liftObject.GetComponent<Rigidbody2D>().gravityScale = 0;
        lift.connectedAnchor = new Vector2(150, 0);
        lift.angle = 90;
        JointTranslationLimits2D travel = new JointTranslationLimits2D();
        travel.min = -3;
        travel.max = 0;
        lift.limits = travel;
        JointMotor2D liftMotor = new JointMotor2D();
        liftMotor.motorSpeed = -90;
        liftMotor.maxMotorTorque = 1000;
        lift.motor = liftMotor;
        cartStart = GameObject.Find("Cart").transform.position.x;
        WheelJoint2D[] wheels = GameObject.Find("Cart").GetComponents<WheelJoint2D>();
        Debug.Log("P2D cart wheels " + wheels.Length + " " + wheels[0].useMotor + " " + F(wheels[0].motor.motorSpeed) + " " +
                  F(wheels[0].suspension.angle) + " " + wheels[1].connectedBody.name);
        SpringJoint2D spring = GameObject.Find("Weight").GetComponent<SpringJoint2D>();
        Debug.Log("P2D spring " + F(spring.distance) + " " + F(spring.frequency) + " at time step 0 " +
                  spring.GetReactionForce(0).ToString());
        // A row of static colliders for the queries: layers 0, 8 and 9 at depths 0, 3 and -2.
        RowCollider<BoxCollider2D>("Row A", 202, 0, 0);
        RowCollider<CircleCollider2D>("Row B", 205, 3, 8);
        RowCollider<BoxCollider2D>("Row C", 208, -2, 9);
        Debug.Log("P2D edge " + edge.pointCount + " " + edge.edgeCount + " " + F(edge.points[2].y) + " " + F(edge.bounds.max.y));
    }
    static void RowCollider<T>(string name, float x, float z, int layer) where T : Collider2D {
        GameObject member = new GameObject(name);
        member.transform.position = new Vector3(x, 0, z);
        member.layer = layer;
        member.AddComponent<T>();
    }
    static string Hits(RaycastHit2D[] hits, int count) {
        string text = count.ToString();
        for (int i = 0; i < count; ++i)
            text += " " + hits[i].collider.name.Substring(4) + "@" + hits[i].centroid.x.ToString("F1") + "," +
                    hits[i].point.x.ToString("F2") + "," + hits[i].normal.x.ToString("F2") + "," + hits[i].fraction.ToString("F3");
        return text;
    }
    static string Hits(RaycastHit2D[] hits) { return hits == null ? "null" : Hits(hits, hits.Length); }
    static string Names(Collider2D[] colliders, int count) {
        string text = count.ToString();
        for (int i = 0; i < count; ++i)
            text += " " + colliders[i].name.Substring(4);
        return text;
    }
    static void QueryTheRow() {
        Vector2 from = new Vector2(200, 0);
        Vector2 right = new Vector2(1, 0);
        Debug.Log("P2D row ray " + Hits(Physics2D.RaycastAll(from, right, 20)));
        Debug.Log("P2D row ray layers 8 and 9 " + Hits(Physics2D.RaycastAll(from, right, 20, (1 << 8) | (1 << 9))));
        Debug.Log("P2D row ray depths 1 to -5 " + Hits(Physics2D.RaycastAll(from, right, 20, Physics2D.AllLayers, 1, -5)));
        Debug.Log("P2D row ray miss " + Hits(Physics2D.RaycastAll(from, new Vector2(0, 1))) + " " +
                  (bool)Physics2D.Raycast(from, new Vector2(0, 1)));
        RaycastHit2D[] two = new RaycastHit2D[2];
        Debug.Log("P2D row ray into 2 " + Hits(two, Physics2D.RaycastNonAlloc(from, right, two)));
        RaycastHit2D[] three = new RaycastHit2D[3];
        three[2].distance = 42;
        int written = Physics2D.RaycastNonAlloc(from, right, three, 20, ~(1 << 8));
        Debug.Log("P2D row ray into 3 " + Hits(three, written) + " last " + three[2].distance + " null " +
                  Physics2D.RaycastNonAlloc(from, right, null));
        Debug.Log("P2D row line " + Hits(Physics2D.LinecastAll(new Vector2(209, 0), from)) + " into 1 " +
                  Physics2D.LinecastNonAlloc(from, new Vector2(209, 0), two, 1 << 9));
        Debug.Log("P2D row circle " + Hits(Physics2D.CircleCastAll(from, 0.4f, right)));
        RaycastHit2D box = Physics2D.BoxCast(from, new Vector2(2, 1), 90, right);
        Debug.Log("P2D row box " + Hits(new RaycastHit2D[] { box }) + " masked " +
                  Hits(Physics2D.BoxCastAll(from, new Vector2(2, 1), 90, right, 20, 1 << 9)) + " into 2 " +
                  Physics2D.BoxCastNonAlloc(from, new Vector2(2, 1), 0, right, two) + " circle into 2 " +
                  Physics2D.CircleCastNonAlloc(from, 0.4f, right, two, 20, 1 << 9));
        RaycastHit2D deep = Physics2D.GetRayIntersection(new Ray(new Vector3(205, 0, -10), new Vector3(0, 0, 1)));
        Debug.Log("P2D row 3D " + deep.collider.name + " " + deep.distance.ToString("F1") + " masked " +
                  Physics2D.GetRayIntersectionAll(new Ray(new Vector3(205, 0, -10), new Vector3(0, 0, 1)), 100, 1 << 9).Length +
                  " into 2 " + Physics2D.GetRayIntersectionNonAlloc(new Ray(new Vector3(202, 0, -10), new Vector3(0, 0, 1)), two));
        Collider2D[] one = new Collider2D[1];
        Debug.Log("P2D row overlaps " + Names(Physics2D.OverlapCircleAll(new Vector2(205, 0), 4), 3) + ", into 1 " +
                  Names(one, Physics2D.OverlapCircleNonAlloc(new Vector2(205, 0), 4, one)) + ", area " +
                  Names(Physics2D.OverlapAreaAll(new Vector2(200, -1), new Vector2(210, 1), 1 << 8), 1) + ", point " +
                  Physics2D.OverlapPointAll(new Vector2(202, 0)).Length + " " +
                  Physics2D.OverlapPointNonAlloc(new Vector2(202, 0), one) + " " + Physics2D.OverlapAreaNonAlloc(from, from, null) +
                  " none " + Physics2D.OverlapPointAll(from).Length);
    }
    void FixedUpdate() {
        ++calls;
        if (phase == 0) {
            // Counting starts from a known pose: every step from here is one FixedUpdate.
            ball.position = new Vector2(0, 10);
            Physics2D.IgnoreCollision(null, null);
            Debug.Log("P2D ignore null " + Physics2D.GetIgnoreCollision(null, null));
            ball.velocity = Vector2.zero;
            calls = 0;
            phase = 1;
        } else if (phase == 1 && calls == 50) {
            Debug.Log("P2D fell to " + F(ball.position.x) + " " + F(ball.position.y) + " " +
                      F(ball.transform.position.y));
            ball.Sleep();
            Physics2D.gravity = new Vector2(0, -9.81f);
            Debug.Log("P2D awake after gravity " + ball.IsAwake());
            ball.gravityScale = 0;
            ball.velocity = Vector2.zero;
            ball.AddForce(new Vector2(2, 0), ForceMode2D.Impulse);
            Debug.Log("P2D impulse velocity " + F(ball.velocity.x) + " " + F(ball.velocity.y));
            ball.MovePosition(new Vector2(3, 4));
            phase = 2;
        } else if (phase == 2) {
            Debug.Log("P2D moved to " + F(ball.position.x) + " " + F(ball.position.y) +
                      " velocity " + F(ball.velocity.x));
            ball.velocity = Vector2.zero;
            Physics2D.timeToSleep = 0.1f;
            calls = 0;
            phase = 3;
        } else if (phase == 3 && calls == 8) {
            Debug.Log("P2D sleeping " + ball.IsSleeping() + " timeToSleep " + F(Physics2D.timeToSleep));
            phase = 4;
        } else if (phase == 4 && ((CrateProbe.rested && PebbleProbe.left && calls >= 200) || calls > 1000)) {
            // 4 s at least: the lift has reached its limit, the spring has settled.
            Debug.Log("P2D hinge angle " + hinge.jointAngle.ToString("F0") + " state " + hinge.limitState);
            Debug.Log("P2D lift translation " + lift.jointTranslation.ToString("F2") + " state " + lift.limitState +
                      " at " + lift.transform.position.y.ToString("F2"));
            float travelled = GameObject.Find("Cart").transform.position.x - cartStart;
            Debug.Log("P2D cart travelled " + (travelled > 2 ? "forward" : "only " + F(travelled)));
            SpringJoint2D spring = GameObject.Find("Weight").GetComponent<SpringJoint2D>();
            Debug.Log("P2D spring holds " + spring.GetReactionForce(Time.fixedDeltaTime).magnitude.ToString("F1"));
            // Queries across the resting crate and its floor.
            RaycastHit2D down = Physics2D.Raycast(new Vector2(20, 10), new Vector2(0, -1));
            Debug.Log("P2D ray " + (down ? down.collider.name : "none") + " at " + down.point.y.ToString("F1") + " normal " +
                      F(down.normal.y) + " fraction " + down.fraction.ToString("F0"));
            RaycastHit2D masked = Physics2D.Raycast(new Vector2(20, 10), new Vector2(0, -1), 20, 1 << 5);
            Debug.Log("P2D ray masked " + (masked ? masked.collider.name : "none") + ", up " +
                      (Physics2D.Raycast(new Vector2(20, 10), new Vector2(0, 1), 5) ? "hit" : "none"));
            Debug.Log("P2D line " + Physics2D.Linecast(new Vector2(20, 10), new Vector2(20, -1)).collider.name +
                      " overlap " + Physics2D.OverlapPoint(new Vector2(20, 0.5f)).name + " " +
                      (Physics2D.OverlapCircle(new Vector2(20, 10), 0.5f) == null) + " " +
                      Physics2D.OverlapArea(new Vector2(19, 0.2f), new Vector2(21, 0.8f)).name);
            QueryTheRow();
            Application.Quit();
            phase = 5;
        }
    }
}

public class CrateProbe : MonoBehaviour {
    public static bool rested;
    bool entered;
    static string F(float value) { return value.ToString("F3"); }
    void Start() {
        BoxCollider2D box = GetComponent<BoxCollider2D>();
        Debug.Log("P2D crate collider " + box.shapeCount + " " + box.attachedRigidbody.name + " " +
                  F(box.size.x) + " " + box.errorState + " " + box.isTrigger);
    }
    void OnCollisionEnter2D(Collision2D collision) {
        if (entered) return;
        entered = true;
        Debug.Log("P2D crate enter " + collision.collider.name + " contacts " + collision.contacts.Length +
                  " normal " + F(collision.contacts[0].normal.x) + " " + F(collision.contacts[0].normal.y) +
                  " rigidbody " + (collision.rigidbody == null ? "none" : collision.rigidbody.name) +
                  " own " + collision.contacts[0].otherCollider.name);
    }
    void FixedUpdate() {
        Rigidbody2D body = GetComponent<Rigidbody2D>();
        if (entered && !rested && body.IsSleeping()) {
            rested = true;
            Debug.Log("P2D crate rests at " + F(body.position.y) + " bounds " + F(GetComponent<BoxCollider2D>().bounds.min.y));
        }
    }
}

public class PebbleProbe : MonoBehaviour {
    public static bool left;
    void OnTriggerEnter2D(Collider2D other) { Debug.Log("P2D zone enter " + other.name + " " + other.GetType().Name); }
    void OnTriggerExit2D(Collider2D other) { Debug.Log("P2D zone exit " + other.name); left = true; }
}
)";

// The fixture changes just the game description; launching the player, waiting for it and finding
// its output rest on PlayerEndToEnd.
class Physics2DEndToEnd : public PlayerEndToEnd
{
protected:
    // Builds the game by editing the demo's description: the probe source joins the script
    // assembly, its three classes are registered, and the first file keeps its leading managers
    // but gets a new level. The result is written beside the script in m_Folder and its path
    // returned.
    std::string Description() override
    {
        // A json value is a deep copy, so the edits below stay in this object until it is dumped
        // at the end.
        nlohmann::json game = DemoDescription();
        // The same path string is used twice, for writing the source and for naming it in the
        // assembly's list, so the two cannot drift apart.
        const std::string script = m_Folder / "Physics2DProbe.cs";
        // One source file holds all three MonoBehaviour classes, which is why a single entry in
        // the sources list is enough for them.
        WriteTextFile(script, kProbeScript);
        // The demo's scripts stay (its bundles and other levels use them); ours joins them.
        game["scripts"]["assemblies"][0]["sources"].push_back(script);
        // The entry's name is the class name plus "Script", and the level refers to it with an "@"
        // in front: CrateProbe becomes CrateProbeScript, used as "@CrateProbeScript" in m_Script.
        // A renamed class must change in the C# source, in this list and in the level together.
        // The namespace is empty because the probe declares its classes outside any namespace.
        for (const char* name : {"Physics2DProbe", "CrateProbe", "PebbleProbe"})
            game["scripts"]["classes"].push_back({{"name", std::string(name) + "Script"}, {"file", "mainData"},
                                                  {"class", name}, {"namespace", ""},
                                                  {"assembly", "Assembly-CSharp.dll"}, {"executionOrder", 0}});
        // The global managers of the demo's main data with a first level of our own; the rest stays.
        nlohmann::json mainData = game["files"][0];
        // Starting from an explicit array keeps the result a JSON array even if nothing is copied
        // from the demo.
        nlohmann::json objects = nlohmann::json::array();
        // Iterates by reference so that the gravity edit changes the element that is then copied.
        // The loop relies on order: whatever stands before the first GameObject is kept, and
        // everything from there on is dropped.
        for (auto& object : mainData["objects"])
        {
            // The default "" lets an entry without a class pass as a non-GameObject instead of
            // raising an exception.
            if (object.value("class", "") == "GameObject")
                break;
            // Gravity is changed in the stored settings, not by script, so the probe's first log
            // line shows that the player loaded it. The value -5 also differs from the -9.81 the
            // script sets later, which tells the two sources apart.
            if (object.value("name", "") == "physics2D")
                object["fields"]["m_Gravity"] = {0, -5};
            // push_back copies the element, so the gravity edit has to come before it.
            objects.push_back(object);
        }
        // Objects refer to each other by "@" plus the name field. A component is linked twice, by
        // its number and reference in the GameObject's m_Component and by its own m_GameObject;
        // both sides must agree. The scenes stand apart along x so that they don't touch: ball 0,
        // crate 20, zone 40, cart 100, weight 130, while the script adds its own at 60, 80, 150
        // and from 202. The ball has no collider, so nothing can stop its fall. The weight starts
        // at y 3, exactly the spring's length 2 below its anchor at y 5.
        const nlohmann::json level = nlohmann::json::parse(R"([
            {"name": "ball", "class": "GameObject",
             "fields": {"m_Name": "Ball", "m_IsActive": true,
                        "m_Component": [[4, "@ballTransform"], [50, "@ballBody"]]}},
            {"name": "ballTransform", "class": "Transform",
             "fields": {"m_GameObject": "@ball", "m_LocalPosition": [0, 10, 0]}},
            {"name": "ballBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@ball", "m_AngularDrag": 0}},
            {"name": "probe", "class": "GameObject",
             "fields": {"m_Name": "Probe", "m_IsActive": true,
                        "m_Component": [[4, "@probeTransform"], [114, "@probeBehaviour"]]}},
            {"name": "probeTransform", "class": "Transform", "fields": {"m_GameObject": "@probe"}},
            {"name": "probeBehaviour", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@probe", "m_Enabled": 1, "m_Script": "@Physics2DProbeScript"}},

            {"name": "floor", "class": "GameObject",
             "fields": {"m_Name": "Floor", "m_IsActive": true, "m_Component": [[4, "@floorTransform"], [61, "@floorBox"]]}},
            {"name": "floorTransform", "class": "Transform", "fields": {"m_GameObject": "@floor", "m_LocalPosition": [20, 0.5, 0]}},
            {"name": "floorBox", "class": "BoxCollider2D", "fields": {"m_GameObject": "@floor", "m_Enabled": 1, "m_Size": [6, 1]}},
            {"name": "crate", "class": "GameObject",
             "fields": {"m_Name": "Crate", "m_IsActive": true,
                        "m_Component": [[4, "@crateTransform"], [50, "@crateBody"], [61, "@crateBox"], [114, "@crateProbe"]]}},
            {"name": "crateTransform", "class": "Transform", "fields": {"m_GameObject": "@crate", "m_LocalPosition": [20, 3, 0]}},
            {"name": "crateBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@crate"}},
            {"name": "crateBox", "class": "BoxCollider2D", "fields": {"m_GameObject": "@crate", "m_Enabled": 1}},
            {"name": "crateProbe", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@crate", "m_Enabled": 1, "m_Script": "@CrateProbeScript"}},

            {"name": "zone", "class": "GameObject",
             "fields": {"m_Name": "Zone", "m_IsActive": true,
                        "m_Component": [[4, "@zoneTransform"], [61, "@zoneBox"], [114, "@zoneProbe"]]}},
            {"name": "zoneTransform", "class": "Transform", "fields": {"m_GameObject": "@zone", "m_LocalPosition": [40, 0, 0]}},
            {"name": "zoneBox", "class": "BoxCollider2D",
             "fields": {"m_GameObject": "@zone", "m_Enabled": 1, "m_IsTrigger": true, "m_Size": [4, 1]}},
            {"name": "zoneProbe", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@zone", "m_Enabled": 1, "m_Script": "@PebbleProbeScript"}},
            {"name": "pebble", "class": "GameObject",
             "fields": {"m_Name": "Pebble", "m_IsActive": true,
                        "m_Component": [[4, "@pebbleTransform"], [50, "@pebbleBody"], [58, "@pebbleCircle"]]}},
            {"name": "pebbleTransform", "class": "Transform", "fields": {"m_GameObject": "@pebble", "m_LocalPosition": [40, 2, 0]}},
            {"name": "pebbleBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@pebble"}},
            {"name": "pebbleCircle", "class": "CircleCollider2D", "fields": {"m_GameObject": "@pebble", "m_Enabled": 1}},

            {"name": "road", "class": "GameObject",
             "fields": {"m_Name": "Road", "m_IsActive": true, "m_Component": [[4, "@roadTransform"], [61, "@roadBox"]]}},
            {"name": "roadTransform", "class": "Transform", "fields": {"m_GameObject": "@road", "m_LocalPosition": [110, 0.5, 0]}},
            {"name": "roadBox", "class": "BoxCollider2D", "fields": {"m_GameObject": "@road", "m_Enabled": 1, "m_Size": [40, 1]}},
            {"name": "cart", "class": "GameObject",
             "fields": {"m_Name": "Cart", "m_IsActive": true,
                        "m_Component": [[4, "@cartTransform"], [50, "@cartBody"], [61, "@cartBox"], [235, "@rearAxle"], [235, "@frontAxle"]]}},
            {"name": "cartTransform", "class": "Transform", "fields": {"m_GameObject": "@cart", "m_LocalPosition": [100, 2, 0]}},
            {"name": "cartBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@cart"}},
            {"name": "cartBox", "class": "BoxCollider2D", "fields": {"m_GameObject": "@cart", "m_Enabled": 1, "m_Size": [2, 0.5]}},
            {"name": "rearAxle", "class": "WheelJoint2D",
             "fields": {"m_GameObject": "@cart", "m_Enabled": 1, "m_ConnectedRigidBody": "@rearWheelBody", "m_Anchor": [-0.7, -0.5],
                        "m_UseMotor": true, "m_Motor": {"m_MotorSpeed": -360, "m_MaximumMotorForce": 1000}}},
            {"name": "frontAxle", "class": "WheelJoint2D",
             "fields": {"m_GameObject": "@cart", "m_Enabled": 1, "m_ConnectedRigidBody": "@frontWheelBody", "m_Anchor": [0.7, -0.5],
                        "m_UseMotor": true, "m_Motor": {"m_MotorSpeed": -360, "m_MaximumMotorForce": 1000}}},
            {"name": "rearWheel", "class": "GameObject",
             "fields": {"m_Name": "Rear Wheel", "m_IsActive": true, "m_Component": [[4, "@rearWheelTransform"], [50, "@rearWheelBody"], [58, "@rearWheelCircle"]]}},
            {"name": "rearWheelTransform", "class": "Transform", "fields": {"m_GameObject": "@rearWheel", "m_LocalPosition": [99.3, 1.5, 0]}},
            {"name": "rearWheelBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@rearWheel"}},
            {"name": "rearWheelCircle", "class": "CircleCollider2D", "fields": {"m_GameObject": "@rearWheel", "m_Enabled": 1, "m_Radius": 0.3}},
            {"name": "frontWheel", "class": "GameObject",
             "fields": {"m_Name": "Front Wheel", "m_IsActive": true, "m_Component": [[4, "@frontWheelTransform"], [50, "@frontWheelBody"], [58, "@frontWheelCircle"]]}},
            {"name": "frontWheelTransform", "class": "Transform", "fields": {"m_GameObject": "@frontWheel", "m_LocalPosition": [100.7, 1.5, 0]}},
            {"name": "frontWheelBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@frontWheel"}},
            {"name": "frontWheelCircle", "class": "CircleCollider2D", "fields": {"m_GameObject": "@frontWheel", "m_Enabled": 1, "m_Radius": 0.3}},

            {"name": "weight", "class": "GameObject",
             "fields": {"m_Name": "Weight", "m_IsActive": true, "m_Component": [[4, "@weightTransform"], [50, "@weightBody"], [231, "@weightSpring"]]}},
            {"name": "weightTransform", "class": "Transform", "fields": {"m_GameObject": "@weight", "m_LocalPosition": [130, 3, 0]}},
            {"name": "weightBody", "class": "Rigidbody2D", "fields": {"m_GameObject": "@weight"}},
            {"name": "weightSpring", "class": "SpringJoint2D",
             "fields": {"m_GameObject": "@weight", "m_Enabled": 1, "m_ConnectedAnchor": [130, 5], "m_Distance": 2,
                        "m_Frequency": 2, "m_DampingRatio": 1}}
        ])");
        // The level follows the managers, keeping both groups in their own order.
        for (const auto& object : level)
            objects.push_back(object);
        // Replaces the demo's whole object list; its other fields in this file are left as they
        // were.
        mainData["objects"] = objects;
        // mainData is a copy of the first file's entry, so without this assignment the new level
        // would not reach the dumped game.
        game["files"][0] = mainData;
        // The file has its own name in the test's folder, next to the script it refers to.
        const std::string path = m_Folder / "Physics2DGame.json";
        // The dump comes last, after every edit to game, because the player gets the description
        // through this file.
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// One player run serves all the checks. Each looks for a piece of text anywhere in the log, so
// they prove that a line was written, not in which order.
TEST_F(Physics2DEndToEnd, AScriptDrivesARigidbody2DThroughTheFixedSteps)
{
    // The settings, the script and the level reach the player through the file that Description
    // writes.
    Start({"-batchmode"}, "0");
    // The run ends when the probe calls Application.Quit in phase 4. Its limit of 1000 calls lets
    // the player finish even if the crate never sleeps or the pebble never leaves the zone; the
    // absent log lines then fail their own checks.
    const int exitCode = WaitForExit();
    // Read after the exit, when the player can add nothing more to it.
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // An assertion, unlike the expectations below: after a failed run the log checks would only
    // bury the cause, so the test stops here and prints the error output and the log.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // Logged in Start, before the script assigns any gravity of its own. Being an expectation, a
    // mismatch here still lets the remaining checks report theirs.
    EXPECT_TRUE(Contains(log, "P2D settings gravity 0.000 -5.000")) << log;
    // The managed reference outlives DestroyImmediate, so setting its mass must raise an
    // exception. If it raised nothing, the script would log a different line and this text would
    // be absent.
    EXPECT_TRUE(Contains(log, "P2D destroyed self NullReferenceException")) << log;
    // The script writes 0 and reads back 1, the lowest count the setting accepts.
    EXPECT_TRUE(Contains(log, "P2D iterations 1")) << log;
    // Both values are out of range and are clamped, not rejected: friction -1 becomes 0 and
    // bounciness 200000 becomes 100000.
    EXPECT_TRUE(Contains(log, "P2D material Rubber 0.000 100000.000")) << log;
    // 10 - 5 x 0.02^2 x 50 x 51 / 2, in the body and in its transform.
    EXPECT_TRUE(Contains(log, "P2D fell to 0.000 7.450 7.450")) << log;
    // The script puts the ball to sleep and then assigns gravity; the assignment wakes it. The new
    // gravity of -9.81 stays for the rest of the run, so the spring's force later is computed with
    // it and not with the stored -5.
    EXPECT_TRUE(Contains(log, "P2D awake after gravity True")) << log;
    // An impulse of 2 on a mass of 1 gives 2 / 1 = 2 at the call itself, since the velocity is
    // read back before any step runs. The velocity was zeroed first, so nothing is left from the
    // fall.
    EXPECT_TRUE(Contains(log, "P2D impulse velocity 2.000 0.000")) << log;
    // The move reaches its target in one step and gives back the velocity from before it.
    EXPECT_TRUE(Contains(log, "P2D moved to 3.000 4.000 velocity 2.000")) << log;
    // With no gravity and no velocity the ball can sleep after 0.1 s, which is 5 steps of 0.02 s.
    // The script looks at calls == 8, or 0.16 s, leaving a few steps to spare.
    EXPECT_TRUE(Contains(log, "P2D sleeping True timeToSleep 0.100")) << log;
    // Null colliders are accepted by both calls, and the pair reads back as not ignored. An
    // exception here would end phase 0 before it sets phase to 1, and the probe would repeat it on
    // each step.
    EXPECT_TRUE(Contains(log, "P2D ignore null False")) << log;
    // Colliders in the player: the crate lands on the floor, the pebble falls through the trigger zone.
    EXPECT_TRUE(Contains(log, "P2D crate collider 1 Crate 1.000 None False")) << log;
    // Two boxes meeting face to face touch at two points. The normal points from the floor up to
    // the crate, the floor has no Rigidbody2D and so reports none, and otherCollider is the
    // crate's own. The entered flag keeps later bounces from logging again.
    EXPECT_TRUE(Contains(log, "P2D crate enter Floor contacts 2 normal 0.000 1.000 rigidbody none own Crate")) << log;
    // The floor's top is at 0.5 + 0.5 = 1 and half the crate is 0.5, so its centre would be at
    // 1.5; the rest is the small gap that Box2D's skins keep between shapes. The text stops at two
    // decimals and so accepts 1.510 to 1.519.
    EXPECT_TRUE(Contains(log, "P2D crate rests at 1.51")) << log;
    // PebbleProbe sits on the zone, not on the pebble, so the other collider in the message is the
    // pebble's circle.
    EXPECT_TRUE(Contains(log, "P2D zone enter Pebble CircleCollider2D")) << log;
    // This message also sets PebbleProbe.left, one of the conditions phase 4 waits for.
    EXPECT_TRUE(Contains(log, "P2D zone exit Pebble")) << log;
    // An L is concave while Box2D's polygons are convex, so the collider needs at least two
    // shapes. The point count is still 6 because it counts the path's points, not the vertices of
    // the pieces.
    EXPECT_TRUE(Contains(log, "P2D polygon L True None 6")) << log;
    // Path 0 is the single path set, so index 1 is the first one past the end.
    EXPECT_TRUE(Contains(log, "P2D polygon Path 1 does not exist.")) << log;
    // A negative index gets a message of its own, apart from the one for an index past the end.
    EXPECT_TRUE(Contains(log, "P2D polygon Path -1 does not exist; negative path index is invalid.")) << log;
    // CreatePrimitive(2) raises nothing in the script; the engine logs this text itself, which is
    // why it has no "P2D" in front.
    EXPECT_TRUE(Contains(log, "Cannot create a 2D polygon primitive collider with less than two sides.")) << log;
    // A huge but positive side count surfaces as OutOfMemoryException in the script, while too few
    // sides give just a log message.
    EXPECT_TRUE(Contains(log, "P2D polygon sides refused")) << log;
    EXPECT_TRUE(Contains(log, "Cannot create a 2D polygon primitive collider with a scale or offset that is not a finite number."))
        << log;
    // The same exception as for the sides, here from the pathCount setter with int.MaxValue.
    EXPECT_TRUE(Contains(log, "P2D polygon paths refused")) << log;
    // A negative count is an ArgumentException, and the message carries the rejected value.
    EXPECT_TRUE(Contains(log, "P2D polygon pathCount can't be negative (-1)")) << log;
    // Logged after all five refused calls, so one path with 6 points shows that none of them
    // altered the L.
    EXPECT_TRUE(Contains(log, "P2D polygon kept 1 6")) << log;
    // The script first assigns a single point, which cannot form an edge. It then assigns three
    // valid points, and those are what the edge line at the end of this test reports.
    EXPECT_TRUE(Contains(log, "Invalid points assigned to 2D edge collider.")) << log;
    // A motorised hinge pinned to the world turns its body up to its upper limit.
    EXPECT_TRUE(Contains(log, "P2D hinge True True 45.000 True")) << log;
    // The angle is rounded to whole degrees and the solver may settle slightly to either side of
    // the limit, so 44, 45 and 46 are accepted. The state must be UpperLimit in each case.
    EXPECT_TRUE(Contains(log, "P2D hinge angle 45 state UpperLimit") ||
                Contains(log, "P2D hinge angle 44 state UpperLimit") ||
                Contains(log, "P2D hinge angle 46 state UpperLimit")) << log;
    // Joints stored in the level and made by a script.
    EXPECT_TRUE(Contains(log, "P2D cart wheels 2 True -360.000 90.000 Front Wheel")) << log;
    // Distance and frequency come from the level's JSON. Asking for the reaction force with a time
    // step of 0 yields a zero vector instead of an infinite or undefined one.
    EXPECT_TRUE(Contains(log, "P2D spring 2.000 2.000 at time step 0 (0.0, 0.0)")) << log;
    // The translation's sign runs against the body's movement: with the axis at 90 degrees and the
    // connected anchor at the start point, -3 leaves the lift at y +3. The motor's negative speed
    // therefore drives it to the lower limit.
    EXPECT_TRUE(Contains(log, "P2D lift translation -3.00 state LowerLimit at 3.00")) << log;
    // The script logs "forward" when the cart has moved more than 2 units toward +x, and otherwise
    // the distance itself, so a failure shows how far it came. The wheels start at y 1.5 with
    // radius 0.3 and first drop 0.2 onto the road's top at 1.
    EXPECT_TRUE(Contains(log, "P2D cart travelled forward")) << log;
    // At rest the spring carries the weight: 1 x 9.81.
    EXPECT_TRUE(Contains(log, "P2D spring holds 9.8")) << log;
    // The queries' script calls: the nearest collider, its surface and normal,
    // the infinite ray's fraction as a distance; masks, misses and overlaps.
    EXPECT_TRUE(Contains(log, "P2D ray Crate at 2.0 normal 1.000 fraction 8")) << log;
    // The mask selects layer 5, on which nothing is placed along this ray, so both the crate and
    // the floor are skipped. The second ray goes up 5 units from y 10, where the scene is empty.
    EXPECT_TRUE(Contains(log, "P2D ray masked none, up none")) << log;
    // The line crosses the crate before the floor. The point at y 0.5 and the area from 0.2 to 0.8
    // lie inside the floor, which spans 0 to 1, and below the resting crate; the circle around y
    // 10 finds nothing and returns null.
    EXPECT_TRUE(Contains(log, "P2D line Crate overlap Floor True Floor")) << log;
    // A row of colliders at x 202 (box, layer 0, z 0), 205 (circle, layer 8, z 3)
    // and 208 (box, layer 9, z -2), cast across from x 200: name@centroid,point,normal,fraction.
    EXPECT_TRUE(Contains(log, "P2D row ray 3 A@201.5,201.50,-1.00,0.075 B@204.5,204.50,-1.00,0.225 C@207.5,207.50,-1.00,0.375"))
        << log;
    // The mask drops A, on layer 0. Fractions are parts of the 20 unit ray: 4.5 / 20 = 0.225 for B
    // and 7.5 / 20 = 0.375 for C.
    EXPECT_TRUE(Contains(log, "P2D row ray layers 8 and 9 2 B@204.5,204.50,-1.00,0.225 C@207.5,207.50,-1.00,0.375")) << log;
    // The depth limits are given in reverse, 1 then -5, and still work as the range -5 to 1. A at
    // 0 and C at -2 are inside it, B at 3 is not.
    EXPECT_TRUE(Contains(log, "P2D row ray depths 1 to -5 2 A@201.5,201.50,-1.00,0.075 C@207.5,207.50,-1.00,0.375")) << log;
    // A miss gives an empty array, not null, which the script's helper would print as "null"; the
    // single hit converts to false.
    EXPECT_TRUE(Contains(log, "P2D row ray miss 0 False")) << log;
    // (RaycastNonAlloc's default distance is infinite: the fractions are distances.)
    EXPECT_TRUE(Contains(log, "P2D row ray into 2 2 A@201.5,201.50,-1.00,1.500 B@204.5,204.50,-1.00,4.500")) << log;
    // The mask leaves out layer 8, so two hits go into the array of three. The last element keeps
    // the 42 the script stored, showing that unused slots are left alone, and a null array returns
    // 0.
    EXPECT_TRUE(Contains(log, "P2D row ray into 3 2 A@201.5,201.50,-1.00,0.075 C@207.5,207.50,-1.00,0.375 last 42 null 0"))
        << log;
    // A line from the far end meets C first, its normal toward the start.
    EXPECT_TRUE(Contains(log, "P2D row line 3 C@208.5,208.50,1.00,0.056")) << log;
    // The line is 9 units long and meets A's far face at 202.5: (209 - 202.5) / 9 = 0.722. The
    // last count is 1 because the mask lets just C on layer 9 through.
    EXPECT_TRUE(Contains(log, "A@202.5,202.50,1.00,0.722 into 1 1")) << log;
    // Shape casts stop a skin short; an infinite distance gives the centre's travel as the fraction.
    EXPECT_TRUE(Contains(log, "P2D row circle 3 A@201.1,201.50,-1.00,1.105 B@204.1,204.51,-1.00,4.115 C@207.1,207.50,-1.00,7.105"))
        << log;
    // Turned by 90 degrees, the 2 x 1 box is 1 wide along x, so its centre stops near 201.5 - 0.5
    // = 201; unturned it would stop near 200.5. The masked cast reaches C after about 7 of 20
    // units, hence 0.350. The array of two is filled and the third hit dropped, while the masked
    // circle finds C alone.
    EXPECT_TRUE(Contains(log, "P2D row box 1 A@201.0,201.50,-1.00,0.995 masked 1 C@207.0,207.50,-1.00,0.350 into 2 2 circle into 2 1"))
        << log;
    // The ray starts at z -10 and B lies at z 3, so the distance is 13. Masked to layer 9 it
    // misses B, which is on layer 8, and the ray at x 202 meets A alone.
    EXPECT_TRUE(Contains(log, "P2D row 3D Row B 13.0 masked 0 into 2 1")) << log;
    // Overlaps by depth: C (z -2), A (0), B (3).
    EXPECT_TRUE(Contains(log, "P2D row overlaps 3 C A B, into 1 1 C, area 1 B, point 1 1 0 none 0")) << log;
    // A chain's bounds keep Box2D's skin (only edge and polygon boxes shed it).
    EXPECT_TRUE(Contains(log, "P2D edge 3 2 6.000 6.010")) << log;
}
