using ZarvoEngine;

// Works the hangar's crane: a mast and a jib skinned to two bones, with a hook
// that a blend shape lowers. Each frame the jib swings about its elbow and the
// hook goes down and up again, counted in frames so that every run of the
// demo shows the same pose in its screenshot.
public class CraneArm : MonoBehaviour
{
    public float restAngle = 50f;
    public float swing = 30f;

    SkinnedMeshRenderer crane;
    Transform jib;
    int frame;

    void Start()
    {
        crane = GetComponent<SkinnedMeshRenderer>();
        jib = crane.bones[1];
        Debug.Log("CraneArm: " + crane.bones.Length + " bones, jib " + jib.name + ", blend shape " +
                  crane.sharedMesh.GetBlendShapeName(0) + " of " + crane.sharedMesh.blendShapeCount);
    }

    void Update()
    {
        ++frame;
        float phase = Mathf.Sin(frame * 0.4f);
        // A turn about the crane's z leans the jib out over the hangar.
        jib.localRotation = Quaternion.Euler(0f, 0f, restAngle + swing * phase);
        crane.SetBlendShapeWeight(0, 50f + 50f * phase);
    }
}
