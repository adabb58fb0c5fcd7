using System.Reflection;
using ZarvoEngine;

// The meadow's trees: on start it reports how many the terrain holds, plants
// one more by the near edge (Terrain.AddTreeInstance) and takes it out again
// (the terrain's RemoveTrees, which scripts reach only by reflection), and
// checks that a Tree component keeps no data. Once the lone oak it sits on
// has been drawn, it reports the wind the oak's Tree component wrote into the
// renderer's property block.
public class MeadowGrove : MonoBehaviour
{
    int frames;
    bool windReported;

    void Start()
    {
        Terrain terrain = Terrain.activeTerrain;
        if (terrain == null || terrain.terrainData == null)
        {
            Debug.Log("MeadowGrove: no terrain");
            return;
        }
        TerrainData data = terrain.terrainData;
        int before = data.treeInstances.Length;
        Debug.Log("MeadowGrove: the terrain holds " + before + " trees");

        TreeInstance fir = new TreeInstance();
        fir.position = new Vector3(0.5f, 0f, 0.06f);
        fir.widthScale = 1.2f;
        fir.heightScale = 1.2f;
        fir.color = new Color32(255, 255, 255, 255);
        fir.lightmapColor = new Color32(255, 255, 255, 255);
        fir.prototypeIndex = 0;
        terrain.AddTreeInstance(fir);
        Debug.Log("MeadowGrove: AddTreeInstance makes " + data.treeInstances.Length + " trees");

        MethodInfo removeTrees = typeof(Terrain).GetMethod("RemoveTrees", BindingFlags.Instance | BindingFlags.NonPublic);
        object removed = removeTrees == null ? null
            : removeTrees.Invoke(terrain, new object[] { new Vector2(0.5f, 0.06f), 0.001f, -1 });
        Debug.Log("MeadowGrove: RemoveTrees takes " + removed + " and leaves " + data.treeInstances.Length + " trees");
        // The planted tree stays: the near edge shows a mesh tree in front of the billboards.
        terrain.AddTreeInstance(fir);

        Tree tree = GetComponent<Tree>();
        tree.data = null;
        Debug.Log("MeadowGrove: the lone oak's Tree data is " + (tree.data == null ? "null" : tree.data.name));
    }

    void Update()
    {
        frames++;
        if (windReported || frames < 2)
            return;
        MaterialPropertyBlock block = new MaterialPropertyBlock();
        GetComponent<Renderer>().GetPropertyBlock(block);
        Vector4 wind = block.GetVector("_Wind");
        if (wind == Vector4.zero && frames < 30)
            return;
        windReported = true;
        Debug.Log("MeadowGrove: the lone oak's _Wind is (" + wind.x.ToString("F2") + ", " + wind.y.ToString("F2") + ", " +
                  wind.z.ToString("F2") + ", " + wind.w.ToString("F2") + ")");
    }
}
