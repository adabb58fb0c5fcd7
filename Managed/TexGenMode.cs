namespace ZarvoEngine
{
    // How a fixed-function texture stage makes its coordinates (the values the shader text's TexGen takes).
    public enum TexGenMode
    {
        None = 0,
        SphereMap = 1,
        Object = 2,
        EyeLinear = 3,
        CubeReflect = 4,
        CubeNormal = 5
    }
}
