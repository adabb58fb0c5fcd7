using ZarvoEngine;

// The hangar's deck hand, a skinned humanoid robot played by his Animator
// controller (demo/MakeDeckHand.py writes him): he walks round the ship,
// keeps his head turned towards it (look-at IK in "OnAnimatorIK"), eases his
// "Speed" towards what he wants with a damped SetFloat, stops to wave (the
// "Wave" trigger) as he passes the signal beacon and runs on afterwards; his
// arm swing is the additive "Arms" layer, weighted by his speed. His clock
// runs by frames, half a second each (the animator's speed makes up for the
// frame's real length), so every run of the demo shows the same pose in the
// Hangar's screenshot. Each change of his base layer's state is logged once,
// as it happens.
public class DeckHand : MonoBehaviour
{
    public Transform beacon;
    public Transform ship;
    public float radius = 6f;
    public float startAngle = 0f;
    public float walkingSpeed = 3f; // metres a second at "Speed" 1

    const float Step = 0.5f;
    const float DampTime = 0.3f;
    // Degrees short of the beacon where he starts to wave: he faces it as the wave begins.
    const float PassingAngle = 15f;

    Animator animator;
    float angle;
    float beaconAngle;
    int frame;
    int stateHash;
    bool waved;
    bool waveDone;
    int locomotionHash;
    int waveHash;

    void Start()
    {
        animator = GetComponent<Animator>();
        locomotionHash = Animator.StringToHash("Locomotion");
        waveHash = Animator.StringToHash("Wave");
        angle = startAngle;
        beaconAngle = beacon != null ? Mathf.Atan2(beacon.position.z, beacon.position.x) * Mathf.Rad2Deg : 90f;
        animator.SetFloat("Speed", 0.5f);
        Place(0.5f);
        Debug.Log("DeckHand: " + animator.layerCount + " layers, walking round the ship from " + angle.ToString("F0") + " degrees, beacon at " +
                  beaconAngle.ToString("F0"));
    }

    void Update()
    {
        ++frame;
        animator.speed = Time.deltaTime > 0 ? Step / Time.deltaTime : 1f;
        if (!waved && angle >= beaconAngle - PassingAngle)
        {
            waved = true;
            animator.SetTrigger("Wave");
        }
        // Walking up to the beacon, standing while he waves, running once he is done.
        float wanted = !waved ? 0.5f : !waveDone ? 0f : 1f;
        animator.SetFloat("Speed", wanted, DampTime, Step);
        float speed = animator.GetFloat("Speed");
        animator.SetLayerWeight(1, Mathf.Clamp01(speed * 1.5f));
        angle += speed * walkingSpeed * Step / radius * Mathf.Rad2Deg;
        Place(speed);
        LogState();
    }

    void OnAnimatorIK(int layer)
    {
        if (ship == null)
            return;
        animator.SetLookAtPosition(ship.position + Vector3.up);
        animator.SetLookAtWeight(1f, 0.2f, 1f, 0f, 0.6f);
    }

    void Place(float speed)
    {
        float a = angle * Mathf.Deg2Rad;
        transform.position = new Vector3(radius * Mathf.Cos(a), 0f, radius * Mathf.Sin(a));
        // Walking anticlockwise seen from above: along the circle's tangent.
        transform.rotation = Quaternion.LookRotation(new Vector3(-Mathf.Sin(a), 0f, Mathf.Cos(a)));
    }

    void LogState()
    {
        int current = animator.GetCurrentAnimatorStateInfo(0).nameHash;
        if (current == stateHash)
            return;
        if (stateHash != 0)
            Debug.Log("DeckHand goes from " + StateName(stateHash) + " to " + StateName(current) + " in frame " +
                      frame + " at " + angle.ToString("F0") + " degrees, speed " +
                      animator.GetFloat("Speed").ToString("F2"));
        waveDone |= stateHash == waveHash;
        stateHash = current;
    }

    string StateName(int hash)
    {
        return hash == locomotionHash ? "Locomotion" : hash == waveHash ? "Wave" : hash.ToString();
    }
}
