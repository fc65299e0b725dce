unit squ;
interface
uses shapeu, mathu;
type
  PSquare = ^TSquare;
  TSquare = object(TRect)
    constructor Init(const n: string; s: LongInt);
    function Area: LongInt; virtual;
  end;
implementation
constructor TSquare.Init(const n: string; s: LongInt); begin inherited Init(n, s, s) end;
function TSquare.Area: LongInt; begin Area := Power(w, 2) end;
begin end.
