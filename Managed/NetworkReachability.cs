namespace ZarvoEngine
{
    // How the device can reach the internet. A desktop player always reports
    // the local network.
    public enum NetworkReachability
    {
        NotReachable = 0,
        ReachableViaLocalAreaNetwork = 2
    }
}
