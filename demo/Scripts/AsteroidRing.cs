using ZarvoEngine;

// The Orbit level's asteroid ring: sixty rocks of the moon's mesh around the
// planet, combined into one mesh as the level starts so they draw as one.
public class AsteroidRing : MonoBehaviour
{
    void Start()
    {
        GameObject moon = GameObject.Find("Moon");
        Mesh rock = moon.GetComponent<MeshFilter>().sharedMesh;
        CombineInstance[] rocks = new CombineInstance[60];
        for (int i = 0; i < rocks.Length; ++i)
        {
            float angle = i * Mathf.PI * 2 / rocks.Length;
            float radius = 8.5f + 0.8f * Mathf.Sin(i * 2.3f);
            Vector3 position = new Vector3(Mathf.Cos(angle) * radius, 0.4f * Mathf.Sin(i * 1.7f), Mathf.Sin(angle) * radius);
            float size = 0.35f + 0.25f * Mathf.Abs(Mathf.Sin(i * 3.1f));
            rocks[i].mesh = rock;
            rocks[i].transform = Matrix4x4.TRS(position, Quaternion.Euler(i * 37, i * 53, 0), new Vector3(size, size * 0.7f, size));
        }
        Mesh ring = new Mesh();
        ring.name = "Asteroid Ring";
        ring.CombineMeshes(rocks);

        GameObject holder = new GameObject("Asteroid Ring");
        holder.transform.position = transform.position;
        holder.transform.rotation = Quaternion.Euler(-25, 0, 12);
        holder.AddComponent<MeshFilter>().sharedMesh = ring;
        holder.AddComponent<MeshRenderer>().sharedMaterial = moon.GetComponent<MeshRenderer>().sharedMaterial;
        Debug.Log("AsteroidRing combined " + rocks.Length + " rocks into one mesh of " + ring.vertexCount + " vertices");
    }
}
