package vexakit.imageprocessing.core;

import vexakit.VexaPoint;

/**
 * The zones BusinessCardZoning hands over, deleted ones included. The
 * binding sizes the tree with initResults and initZoneInfo, then fills the
 * objects the getters answer.
 */
public class CardZoneList {
    /** Zones in the list, deleted ones included. */
    public int _outRCCount;
    public int _needDeskew;
    /** 1: every rectangle and point is in the card's frame turned by a quarter. */
    public int _isRotated;
    public float _deskewRatio;
    public IDCardZoneInfo[] _zones = new IDCardZoneInfo[0];

    public void initResults(int count) {
        _zones = new IDCardZoneInfo[count];
        for (int i = 0; i < count; ++i) {
            _zones[i] = new IDCardZoneInfo();
        }
    }

    public void initZoneInfo(int zone, int charsCount, int pointsCount) {
        IDCardZoneInfo z = _zones[zone];
        z._chars = new IDCardCharInfo[charsCount];
        for (int j = 0; j < charsCount; ++j) {
            z._chars[j] = new IDCardCharInfo();
        }
        z._polygonPoints = new VexaPoint[pointsCount];
    }

    public IDCardZoneInfo getCardZoneInfo(int zone) {
        return _zones[zone];
    }

    public IDCardCharInfo getCardCharInfo(int zone, int character) {
        return _zones[zone]._chars[character];
    }

    public void setPolygonPoint(int zone, int point, int x, int y) {
        _zones[zone]._polygonPoints[point] = new VexaPoint(x, y);
    }
}
