using System;
using ZarvoEngine;

// Moves its walker at half the animator's root motion.
public class HalfSpeedMover : MonoBehaviour
{
    Animator animator;

    void Awake()
    {
        animator = GetComponent<Animator>();
    }

    void OnAnimatorMove()
    {
        transform.position = transform.position + animator.deltaPosition * 0.5f;
    }

    void After()
    {
        Debug.Log("WalkerProbe half after;");
    }
}

// Drops its animator's controller from the stride's first event: the step's
// later event must not reach it.
public class ControllerSwapper : MonoBehaviour
{
    void Step()
    {
        GetComponent<Animator>().runtimeAnimatorController = null;
        Debug.Log("WalkerProbe swapped;");
    }

    void After()
    {
        Debug.Log("WalkerProbe swapper after;");
    }
}

// Plays the walker at ten frames a second beside three copies of it: one
// without root motion, one on a kinematic rigidbody, one that moves itself at
// half speed; logs the head's height and the step's motion each frame and
// every walker's place at two seconds.
public class WalkerProbe : MonoBehaviour
{
    public GameObject walker;
    GameObject still, body, half, swapper;
    Animator animator;
    Transform head;
    int frame;

    void Awake()
    {
        animator = walker.GetComponent<Animator>();
        head = walker.transform.Find("Body/Head");
        still = (GameObject)Instantiate(walker, new Vector3(5, 0, 0), Quaternion.identity);
        still.GetComponent<Animator>().applyRootMotion = false;
        body = (GameObject)Instantiate(walker, new Vector3(10, 0, 0), Quaternion.identity);
        Rigidbody rigidbody = body.AddComponent<Rigidbody>();
        rigidbody.isKinematic = true;
        rigidbody.useGravity = false;
        half = (GameObject)Instantiate(walker, new Vector3(15, 0, 0), Quaternion.identity);
        half.AddComponent<HalfSpeedMover>();
        swapper = (GameObject)Instantiate(walker, new Vector3(20, 0, 0), Quaternion.identity);
        swapper.AddComponent<ControllerSwapper>();
    }

    // Not in Awake: the player resets its clocks, capture rate included, after the first level wakes.
    void Start()
    {
        Time.captureFramerate = 10;
        Debug.Log("WalkerProbe start " + animator.isInManagerList + " " + animator.hasRootMotion + " " +
                  animator.updateMode + " " + animator.applyRootMotion + ";");
    }

    void LateUpdate()
    {
        ++frame;
        Debug.Log(String.Format("WalkerProbe frame {0} height {1:F3} dz {2:F3} z {3:F3};", frame,
                                head.localPosition.y, animator.deltaPosition.z, walker.transform.position.z));
        if (Time.time >= 1.999f)
        {
            Debug.Log(String.Format("WalkerProbe at " + Time.time.ToString("F2") + "s {0:F3} still {1:F3} {2:F3} body {3:F3} half {4:F3};",
                                    walker.transform.position.z, still.transform.position.x,
                                    still.transform.position.z, body.transform.position.z,
                                    half.transform.position.z));
            Application.Quit();
        }
    }
}
