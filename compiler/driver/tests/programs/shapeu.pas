unit shapeu;
interface
type
  PShape = ^TShape;
  TShape = object
    name: string[12];
    constructor Init(const n: string);
    function Area: LongInt; virtual;
    procedure Show;
  end;
  PRect = ^TRect;
  TRect = object(TShape)
    w, h: LongInt;
    constructor Init(const n: string; aw, ah: LongInt);
    function Area: LongInt; virtual;
  end;
implementation
constructor TShape.Init(const n: string); begin name := n end;
function TShape.Area: LongInt; begin Area := 0 end;
procedure TShape.Show; begin WriteLn(name, ' ', Area) end;
constructor TRect.Init(const n: string; aw, ah: LongInt); begin inherited Init(n); w := aw; h := ah end;
function TRect.Area: LongInt; begin Area := w * h end;
begin end.
