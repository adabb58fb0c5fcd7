using System;
using System.Collections.Generic;
using ZarvoEngine;

namespace MonoTests
{
    // Drives transforms the way game scripts do and reports what they read back.
    public static class TransformProbe
    {
        static float Snap(float value) { return Math.Abs(value) < 0.0005f ? 0f : value; }

        public static string V(Vector3 v)
        {
            return String.Format("({0:F3}, {1:F3}, {2:F3})", Snap(v.x), Snap(v.y), Snap(v.z));
        }

        static string Caught(Exception e) { return e.GetType().Name + ": " + e.Message; }

        // The parent is moved, turned a quarter about y and doubled before the
        // child is placed in world space.
        public static string PlaceUnderMovedParent(Transform parent, Transform child)
        {
            parent.position = new Vector3(10, 0, 0);
            parent.rotation = Quaternion.Euler(0, 90, 0);
            parent.localScale = new Vector3(2, 2, 2);
            child.SetParent(parent);
            child.position = new Vector3(10, 0, -4);
            string placed = V(child.localPosition) + " " + V(child.lossyScale);

            child.hasChanged = false;
            child.localPosition = new Vector3(0, 1, 0);
            return placed + " " + V(child.position) + " changed=" + child.hasChanged + " parent=" +
                   (child.parent == parent) + " root=" + (child.root == parent);
        }

        public static string Reparent(Transform parent, Transform kept, Transform moved)
        {
            parent.position = new Vector3(5, 0, 0);
            parent.localEulerAngles = new Vector3(0, 0, 90);
            kept.position = new Vector3(1, 2, 3);
            moved.localPosition = new Vector3(1, 2, 3);

            kept.parent = parent;
            moved.SetParent(parent, false);
            string result = V(kept.position) + " " + V(moved.localPosition) + " " + V(moved.position);

            moved.parent = null;
            return result + " " + V(moved.position) + " " + V(moved.localPosition) + " root=" + (moved.root == moved) +
                   " children=" + parent.childCount;
        }

        public static string EulerRoundTrip(Transform t, float x, float y, float z)
        {
            t.localEulerAngles = new Vector3(x, y, z);
            Quaternion expected = Quaternion.Euler(x, y, z);
            return V(t.localEulerAngles) + " same=" + (t.localRotation == expected && t.rotation == expected);
        }

        // Largest error of the point, vector and direction round trips, and of
        // worldToLocal * localToWorld against the identity.
        public static float ConversionError(Transform t, Vector3 value)
        {
            float error = 0f;
            error = Math.Max(error, (t.InverseTransformPoint(t.TransformPoint(value)) - value).magnitude);
            error = Math.Max(error, (t.TransformPoint(t.InverseTransformPoint(value)) - value).magnitude);
            error = Math.Max(error, (t.InverseTransformVector(t.TransformVector(value)) - value).magnitude);
            error = Math.Max(error, (t.InverseTransformDirection(t.TransformDirection(value)) - value).magnitude);
            error = Math.Max(error, (t.localToWorldMatrix.MultiplyPoint(value) - t.TransformPoint(value)).magnitude);
            error = Math.Max(error, (t.worldToLocalMatrix.MultiplyPoint(t.TransformPoint(value)) - value).magnitude);
            return error;
        }

        public static string Converted(Transform t, Vector3 value)
        {
            return V(t.TransformPoint(value)) + " " + V(t.TransformVector(value)) + " " + V(t.TransformDirection(value));
        }

        public static string GetChild(Transform t, int index)
        {
            try
            {
                Transform child = t.GetChild(index);
                return child.name;
            }
            catch (Exception e)
            {
                return Caught(e);
            }
        }

        public static string IsChildOf(Transform t, Transform parent)
        {
            try
            {
                return t.IsChildOf(parent).ToString();
            }
            catch (Exception e)
            {
                return Caught(e);
            }
        }

        public static string Position(Transform t)
        {
            try
            {
                return V(t.position);
            }
            catch (Exception e)
            {
                return Caught(e);
            }
        }

        public static string Names(Transform t)
        {
            List<string> names = new List<string>();
            foreach (Transform child in t)
                names.Add(child.name);
            return String.Join(",", names.ToArray());
        }

        public static string Find(Transform t, string path)
        {
            Transform found = t.Find(path);
            return found ? found.name : "null";
        }

        public static string Detach(Transform t)
        {
            t.DetachChildren();
            return t.childCount.ToString();
        }

        public static void SetSiblingIndex(Transform t, int index) { t.SetSiblingIndex(index); }

        public static string LookAt(Transform t, Vector3 target)
        {
            t.LookAt(target);
            return V(t.forward);
        }

        public static string RotateAround(Transform t, Vector3 point, Vector3 axis, float degrees)
        {
            t.RotateAround(point, axis, degrees);
            return V(t.position) + " " + V(t.forward);
        }
    }
}
