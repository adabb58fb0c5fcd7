using System;
using System.Collections.Generic;
using ZarvoEngine;

public enum Mood : byte { Calm, Angry }
public enum Rank { Cadet, Pilot, Captain }

[Serializable]
public class Crew
{
    public string captain = "none";
    public int size;
}

[Serializable]
public struct Cargo
{
    public float mass;
    public bool fragile;
}

public class ShipData : ScriptableObject
{
    public int fuel;
}

// Every kind of single script field the player reads from saved data; Start prints them.
public class Showcase : MonoBehaviour
{
    public bool active;
    public byte small;
    public sbyte signed;
    public int count;
    public float speed;
    public double precise;
    public string title;
    public Mood mood;
    public Rank rank;
    public Vector2 v2;
    public Vector3 v3;
    public Vector4 v4;
    public Quaternion rotation;
    public Rect area;
    public Matrix4x4 matrix;
    public Bounds bounds;
    public Color color;
    public Color32 color32;
    public LayerMask mask;
    public Gradient gradient;
    [SerializeField] private int secret;
    public Crew crew;
    public Cargo cargo;
    public int[] numbers;
    public List<string> words;
    public Vector3[] path;
    public List<Crew> crews;
    public bool[] flags;
    public GameObject target;
    public Transform anchor;
    public MonoBehaviour peer;
    public Showcase self;
    public ShipData data;
    public AnimationCurve curve;
    public GUIStyle style;
    public RectOffset margin;

    void Start()
    {
        Debug.Log("Showcase " + active + " " + small + " " + signed + " " + count + " " + speed + " " + precise + " " +
                  title + " " + mood + " " + rank);
        Debug.Log("Showcase " + v2.y + " " + v3.z + " " + v4.w + " " + rotation.w + " " + area.height + " m01=" +
                  matrix.m01 + " m10=" + matrix.m10 + " " + bounds.center.y + " " + bounds.extents.z);
        Debug.Log("Showcase " + color.g + " " + color32.r + "," + color32.g + "," + color32.b + "," + color32.a +
                  " mask=" + mask.value + " gradient=" + (gradient != null) + " secret=" + secret + " crew=" +
                  crew.captain + "/" + crew.size + " cargo=" + cargo.mass + "/" + cargo.fragile);
        string lists = "Showcase numbers=" + string.Join(",", Array.ConvertAll(numbers, n => n.ToString())) +
                       " words=" + string.Join(",", words.ToArray()) + " path=" + path.Length + ":" + path[1].y +
                       " crews=" + crews.Count + ":" + crews[1].captain + " flags=" + flags.Length + ":" + flags[2];
        Debug.Log(lists);
        Debug.Log("Showcase target=" + target.name + " anchor=" + anchor.gameObject.name + " peer=" + peer.GetType().Name + " self=" + (self == this) +
                  " data=" + data.fuel);
        Debug.Log("Showcase curve=" + curve.length + ":" + curve.Evaluate(1f) + ":" + curve.Evaluate(5f));
        Debug.Log("Showcase style=" + style.name + ":" + style.fontSize + ":" + style.wordWrap + ":" + style.fixedWidth +
                  " margin=" + margin.left + "," + margin.right + "," + margin.top + "," + margin.bottom);
    }
}
