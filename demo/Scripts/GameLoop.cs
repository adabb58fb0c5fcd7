using System.Collections;
using System.Collections.Generic;
using ZarvoEngine;

// Runs the demo: tells which graphics device the player has, lists the level
// names with the framework's class libraries, counts frames,
// wakes the sleeper, changes from the first level ("Hangar") to the second
// ("Orbit") in the background, logging its progress and holding it back until
// it reached 90 %, places a beacon loaded from the resources, goes on to the
// third level ("Cargo") once the second has run a frame, and after the
// third level's shot to the fifth ("Plaza") and after the plaza's shot to the
// sixth ("Meadow", a terrain), and quits the
// player once the set number of frames has run (12; the environment variable
// ZARVO_DEMO_QUIT_FRAME sets another, and 0 runs until the player is closed),
// what it started has finished (the third level's cargo has settled, the
// plaza's agents have walked round its crate, the meadow has been shot and the bundle loader is done) and the chime its game object's AudioSource plays at
// the start has ended. Background work takes as long as the machine makes it
// take, so on a busy machine the quit comes some frames later rather than
// cutting that work short. Its game object is kept across the level
// changes, so the count goes on in the later levels. Its Start is a coroutine
// that waits two frames. With a graphics device it saves one screenshot of
// each level next to the data folder: Hangar.png in frame 3, Orbit.png in the
// frame after the second level was loaded, Cargo.png once the third level's
// cargo rests, Plaza.png once the plaza's agents have walked round its crate,
// Meadow.png two frames after the meadow was loaded (unless ZARVO_DEMO_SCREENSHOTS is 0). Given "-relay-role" on the
// command line it does none of this: it goes straight to the fourth level
// ("Relay"), whose RelayLink runs one end of the networked pair. The hangar's crate pile
// must be at rest and its decal placed first: until then, the screenshot and
// the level change wait. It logs the quality level's name.
public class GameLoop : MonoBehaviour
{
    const int DefaultQuitFrame = 12;
    const int WakeFrame = 3;
    const int LevelChangeFrame = 6;
    const int HangarShotFrame = 3;
    const int CargoLevel = 2;
    const int RelayLevel = 3;
    const int PlazaLevel = 4;
    const int MeadowLevel = 5;

    int frames;
    int quitFrame = DefaultQuitFrame;
    AsyncOperation levelLoad;
    int orbitShotFrame = -1;
    bool hangarShot;
    // Whether the hangar's screenshot was taken (or, without screenshots, its frame came).
    public static bool HangarShotTaken { get; private set; }
    bool quitting;
    bool waitingForChime;
    bool cargoRequested;
    bool cargoLoaded;
    int cargoShotFrame = -1;
    bool plazaRequested;
    bool plazaLoaded;
    int plazaShotFrame = -1;
    bool meadowRequested;
    bool meadowLoaded;
    int meadowShotFrame = -1;
    bool relay;

    void Awake()
    {
        if (RelayLink.RequestedRole() != null)
        {
            relay = true;
            Debug.Log("GameLoop hands over to the relay (level " + RelayLevel + ")");
            Application.LoadLevel(RelayLevel);
            return;
        }
        string configured = System.Environment.GetEnvironmentVariable("ZARVO_DEMO_QUIT_FRAME");
        int frame;
        if (!string.IsNullOrEmpty(configured) && int.TryParse(configured, out frame) && frame >= 0)
            quitFrame = frame;
        DontDestroyOnLoad(gameObject);
        Debug.Log("GameLoop Awake");
        Debug.Log("Graphics device: \"" + SystemInfo.graphicsDeviceName + "\", version \"" + SystemInfo.graphicsDeviceVersion +
                  "\", shader level " + SystemInfo.graphicsShaderLevel + ", textures up to " + SystemInfo.maxTextureSize);
        LogLevelNames();
        int quality = QualitySettings.GetQualityLevel();
        Debug.Log("GameLoop quality level " + quality + " \"" + QualitySettings.names[quality] + "\" of " +
                  QualitySettings.names.Length);
    }

    // Scripts use the framework's class libraries too: a set and a sorted list.
    // The name check is written out: a regular expression or a query costs the
    // runtime tens of milliseconds of compiling before the first frame.
    void LogLevelNames()
    {
        HashSet<string> names = new HashSet<string> { "Orbit", "Hangar", "Orbit", "hangar-old" };
        List<string> levels = new List<string>();
        foreach (string name in names)
            if (IsLevelName(name))
                levels.Add(name);
        levels.Sort(string.CompareOrdinal);
        Debug.Log("GameLoop levels by name: " + string.Join(", ", levels.ToArray()));
    }

    // A capital letter, then small ones.
    static bool IsLevelName(string name)
    {
        if (name.Length < 2 || name[0] < 'A' || name[0] > 'Z')
            return false;
        for (int i = 1; i < name.Length; ++i)
            if (name[i] < 'a' || name[i] > 'z')
                return false;
        return true;
    }

    void OnEnable()
    {
        Debug.Log("GameLoop OnEnable");
    }

    // A coroutine: the engine steps it up to its first yield here, then once a
    // frame after the update list for each null it yields.
    IEnumerator Start()
    {
        Debug.Log("GameLoop Start in level " + Application.loadedLevel + " (" + Application.loadedLevelName + ") of " +
                  Application.levelCount);
        Debug.Log("GameLoop coroutine waits 2 frames");
        yield return null;
        yield return null;
        Debug.Log("GameLoop coroutine resumed in frame " + frames);
    }

    void Update()
    {
        if (relay)
            return;
        // The quit waits for the chime, so the player never cuts the sound off.
        if (waitingForChime)
        {
            frames++;
            Debug.Log("GameLoop Update " + frames);
            AudioSource chime = GetComponent<AudioSource>();
            if (chime == null || !chime.isPlaying)
            {
                waitingForChime = false;
                Quit();
            }
            return;
        }
        frames++;
        Debug.Log("GameLoop Update " + frames);
        if (frames >= HangarShotFrame && !hangarShot && PileResting() && BundleLoader.DecalDone)
        {
            hangarShot = true;
            HangarShotTaken = true;
            SaveScreenshot("Hangar.png");
        }
        if (frames == orbitShotFrame)
            SaveScreenshot("Orbit.png");
        if (orbitShotFrame > 0 && frames > orbitShotFrame && !cargoRequested)
        {
            cargoRequested = true;
            Debug.Log("GameLoop loads level " + CargoLevel);
            Application.LoadLevel(CargoLevel);
        }
        if (cargoLoaded && cargoShotFrame < 0 && CargoResting())
        {
            cargoShotFrame = frames;
            SaveScreenshot("Cargo.png");
        }
        // The next level only the frame after: the shot is taken as the frame ends.
        if (cargoShotFrame >= 0 && frames > cargoShotFrame && !plazaRequested)
        {
            plazaRequested = true;
            Debug.Log("GameLoop loads level " + PlazaLevel);
            Application.LoadLevel(PlazaLevel);
        }
        if (plazaLoaded && plazaShotFrame < 0 && PlazaDone())
        {
            plazaShotFrame = frames;
            SaveScreenshot("Plaza.png");
        }
        if (plazaShotFrame >= 0 && frames > plazaShotFrame && !meadowRequested)
        {
            meadowRequested = true;
            Debug.Log("GameLoop loads level " + MeadowLevel);
            Application.LoadLevel(MeadowLevel);
        }
        if (meadowLoaded && frames == meadowShotFrame)
            SaveScreenshot("Meadow.png");
        if (frames == WakeFrame)
        {
            Sleeper sleeper = Sleeper.Instance;
            if (sleeper != null)
            {
                Debug.Log("GameLoop wakes the sleeper");
                sleeper.enabled = true;
            }
        }
        if (frames >= LevelChangeFrame && levelLoad == null && hangarShot)
        {
            // In the background, held back until this script has seen it reach 90 %.
            Debug.Log("GameLoop loads level 1 in the background");
            levelLoad = Application.LoadLevelAsync(1);
            levelLoad.allowSceneActivation = false;
        }
        else if (levelLoad != null && !levelLoad.isDone)
        {
            Debug.Log("GameLoop level 1 loading: " + (int)(levelLoad.progress * 100) + "%");
            if (levelLoad.progress >= 0.9f && !levelLoad.allowSceneActivation)
            {
                Debug.Log("GameLoop allows level 1 to activate");
                levelLoad.allowSceneActivation = true;
            }
        }
        if (quitFrame > 0 && frames >= quitFrame && !quitting && Finished())
        {
            quitting = true;
            AudioSource chime = GetComponent<AudioSource>();
            if (chime != null && chime.isPlaying)
                waitingForChime = true;
            else
                Quit();
        }
    }

    // Said in the frame the quit is asked for, after however many frames the
    // chime took to end: the player's loop ends with that frame.
    void Quit()
    {
        Debug.Log("GameLoop quits after " + frames + " frames");
        Application.Quit();
    }

    // The level change, once due, has been asked for (it waits for the crate
    // pile) and has shown the second level for a frame (its screenshot is
    // taken then), the third level's cargo has settled (and been shot), the
    // plaza's agents have walked round its crate (and been shot), and no
    // bundle is still loading.
    bool Finished()
    {
        if (frames >= LevelChangeFrame && levelLoad == null)
            return false;
        if (levelLoad != null && (orbitShotFrame < 0 || frames < orbitShotFrame))
            return false;
        if (orbitShotFrame >= 0 && (!cargoLoaded || cargoShotFrame < 0))
            return false;
        if (cargoShotFrame >= 0 && (!plazaLoaded || plazaShotFrame < 0))
            return false;
        if (plazaShotFrame >= 0 && (!meadowLoaded || frames < meadowShotFrame))
            return false;
        return BundleLoader.Busy == 0;
    }

    static bool PileResting()
    {
        return CratePile.Instance == null || CratePile.Instance.Resting;
    }

    static bool CargoResting()
    {
        return CargoHold.Instance == null || CargoHold.Instance.Resting;
    }

    static bool PlazaDone()
    {
        return PlazaPatrol.Instance == null || PlazaPatrol.Instance.Done;
    }

    // The batch-mode player has no frame to save; ZARVO_DEMO_SCREENSHOTS=0 asks for none.
    public static void SaveScreenshot(string name)
    {
        if (SystemInfo.graphicsDeviceName == "Null Device" ||
            System.Environment.GetEnvironmentVariable("ZARVO_DEMO_SCREENSHOTS") == "0")
            return;
        string path = System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), name);
        Debug.Log("GameLoop saves " + path);
        Application.CaptureScreenshot(path);
    }

    void OnLevelWasLoaded(int level)
    {
        if (relay)
            return;
        Debug.Log("GameLoop OnLevelWasLoaded " + level + ": loadedLevel=" + Application.loadedLevel +
                  " loadedLevelName=" + Application.loadedLevelName);
        if (level == CargoLevel)
        {
            cargoLoaded = true;
            return;
        }
        if (level == PlazaLevel)
        {
            plazaLoaded = true;
            return;
        }
        if (level == MeadowLevel)
        {
            // The terrain's base map and patches are made by the first frame that draws it.
            meadowLoaded = true;
            meadowShotFrame = frames + 2;
            return;
        }
        orbitShotFrame = frames + 1;
        GameObject beacon = Resources.Load<GameObject>("Prefabs/Beacon");
        if (beacon == null)
        {
            Debug.Log("GameLoop finds no beacon in the resources");
            return;
        }
        GameObject placed = (GameObject)Instantiate(beacon);
        Debug.Log("GameLoop placed " + placed.name + " from the resources at " + placed.transform.position);
    }

    void OnDisable()
    {
        Debug.Log("GameLoop OnDisable");
    }
}
