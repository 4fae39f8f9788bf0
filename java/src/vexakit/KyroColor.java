package vexakit;

/**
 * A colour: alpha, red, green and blue channels, each 0..255 (0..65535 where
 * a method takes 16-bit channels).
 */
public class KyroColor {
    public int alpha;
    public int red;
    public int green;
    public int blue;

    public KyroColor() {
    }

    public KyroColor(int alpha, int red, int green, int blue) {
        this.alpha = alpha;
        this.red = red;
        this.green = green;
        this.blue = blue;
    }
}
