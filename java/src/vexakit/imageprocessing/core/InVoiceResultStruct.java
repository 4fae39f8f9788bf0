package vexakit.imageprocessing.core;

/** The items InvoiceSgmenter found, one row object per item. */
public class InVoiceResultStruct {
    public int _rowsNumber;
    public InVoiceRowResult[] _rowsInfo;

    public void initData(int rows) {
        _rowsInfo = new InVoiceRowResult[rows];
        for (int i = 0; i < rows; ++i) {
            _rowsInfo[i] = new InVoiceRowResult();
        }
    }
}
