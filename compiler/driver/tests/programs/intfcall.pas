program intfcall;
{ Calls through an interface implemented by an object: every method of the
  interface and of its base reaches its own body, with its arguments, and
  the stack stays balanced (the output routines see their own arguments). }
type
  IShape = interface(IUnknown)
    function Area: LongInt; stdcall;
    function Scaled(k, d: LongInt): LongInt; stdcall;
  end;
  TSq = object(IShape)
    side: LongInt;
    constructor Init(s: LongInt);
    function QueryInterface(const IID: TGUID; var Obj): LongInt; stdcall; virtual;
    function _AddRef: LongInt; stdcall; virtual;
    function _Release: LongInt; stdcall; virtual;
    function Area: LongInt; stdcall; virtual;
    function Scaled(k, d: LongInt): LongInt; stdcall; virtual;
  end;
  PSq = ^TSq;

constructor TSq.Init(s: LongInt); begin side := s end;
function TSq.QueryInterface(const IID: TGUID; var Obj): LongInt;
begin LongInt(Obj) := IID.D1 + side; QueryInterface := -1 end;
function TSq._AddRef: LongInt; begin _AddRef := 100 + side end;
function TSq._Release: LongInt; begin _Release := 200 + side end;
function TSq.Area: LongInt; begin Area := side * side end;
function TSq.Scaled(k, d: LongInt): LongInt; begin Scaled := side * k - d end;

var
  a, b: TSq;
  pb: PSq;
  i, j: IShape;
  g: TGUID;
  n, r: LongInt;
begin
  a.Init(7);
  b.Init(3);
  i := @a;
  pb := @b;
  j := pb;
  WriteLn(i.Area, ' ', j.Area);
  WriteLn(i._AddRef, ' ', j._AddRef);
  WriteLn(i._Release, ' ', j._Release);
  WriteLn(i.Scaled(5, 2), ' ', j.Scaled(10, 1));
  g.D1 := 1000;
  r := i.QueryInterface(g, n);
  WriteLn(r, ' ', n);
  WriteLn(a.Area + b.Scaled(2, 0), ' ', a.Scaled(1, 7));
end.
