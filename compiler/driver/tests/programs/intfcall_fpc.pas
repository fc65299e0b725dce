program intfcall;
{ The same calls with a class, for Free Pascal's Delphi mode (whose IUnknown
  methods are cdecl on Linux). }
type
  IShape = interface(IUnknown)
    ['{6A1B3C2D-1111-2222-3333-444455556666}']
    function Area: LongInt; stdcall;
    function Scaled(k, d: LongInt): LongInt; stdcall;
  end;
  TSq = class(TObject, IShape)
    side: LongInt;
    constructor Init(s: LongInt);
    function QueryInterface(constref IID: TGUID; out Obj): LongInt; cdecl;
    function _AddRef: LongInt; cdecl;
    function _Release: LongInt; cdecl;
    function Area: LongInt; stdcall;
    function Scaled(k, d: LongInt): LongInt; stdcall;
  end;

constructor TSq.Init(s: LongInt); begin side := s end;
function TSq.QueryInterface(constref IID: TGUID; out Obj): LongInt;
begin LongInt(Obj) := IID.D1 + side; QueryInterface := -1 end;
function TSq._AddRef: LongInt; begin _AddRef := 100 + side end;
function TSq._Release: LongInt; begin _Release := 200 + side end;
function TSq.Area: LongInt; begin Area := side * side end;
function TSq.Scaled(k, d: LongInt): LongInt; begin Scaled := side * k - d end;

var
  a, b: TSq;
  i, j: IShape;
  g: TGUID;
  n, r: LongInt;
begin
  a := TSq.Init(7);
  b := TSq.Init(3);
  i := a;
  j := b;
  WriteLn(i.Area, ' ', j.Area);
  WriteLn(i._AddRef, ' ', j._AddRef);
  WriteLn(i._Release, ' ', j._Release);
  WriteLn(i.Scaled(5, 2), ' ', j.Scaled(10, 1));
  g.D1 := 1000;
  r := i.QueryInterface(g, n);
  WriteLn(r, ' ', n);
  WriteLn(a.Area + b.Scaled(2, 0), ' ', a.Scaled(1, 7));
end.
