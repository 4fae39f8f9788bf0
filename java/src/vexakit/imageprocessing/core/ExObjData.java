package vexakit.imageprocessing.core;

/**
 * The extraction data of ExtractObjectsBitmap: handle is the native record,
 * pHead, pTail and uCount its list of results after ExObjDataFromUnmanaged.
 * The native data live until ExtractObjectsFreeData.
 */
public class ExObjData {
    public final long handle;
    public long pHead;
    public long pTail;
    public long uCount;

    public ExObjData(long handle) {
        this.handle = handle;
    }
}
